/*
 * Keeps the keys of the peers this agent added, in memory and as the "added" list of a JSON object
 * on disk. A change builds a new set, saves it, and only then replaces the set in memory, so after
 * a failed save the old set stays in use. Saving goes through a temporary file, so a crash midway
 * leaves the previous record readable.
 */
#include "relay/agent_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/text_file.hpp"
#include "json/strict_json.hpp"

namespace velkar::backend {
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Upper-case digits are refused, so a key has one spelling and can be compared as text.
bool is_key_hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Not copyable, because two owners would close the same descriptor twice. The -1 of a failed open
// is accepted and not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// One write may take only part of the text: if 6 of 10 bytes go out, the next call starts at
// offset 6 with 4 left.
std::expected<void, std::string> write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(errno_text("write"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<AddedPeersRecord, std::string> AddedPeersRecord::load(std::string path) {
  AddedPeersRecord record(std::move(path));
  std::error_code ec;
  if (!std::filesystem::exists(record.path_, ec)) {
    // For a missing file ec is clear. When it is set, nobody knows whether a record exists, and
    // treating that as empty would make the agent forget its own peers.
    if (ec) return std::unexpected("peer record " + record.path_ + ": " + ec.message());
    return record;
  }
  auto text = read_text_file(record.path_);
  if (!text) return std::unexpected("peer record " + record.path_ + ": " + text.error());
  auto doc = parse_strict_json_object(*text);
  auto where = "peer record " + record.path_ + ": ";
  if (!doc) return std::unexpected(where + doc.error());
  auto added = doc->find("added");
  if (added == doc->end() || !added->is_array()) return std::unexpected(where + "no \"added\" list");
  for (const Json& key : *added) {
    if (!key.is_string() || !is_key_hex(key.get<std::string>())) {
      return std::unexpected(where + "an entry that is not a 64-digit hex key");
    }
    record.peers_.insert(key.get<std::string>());
  }
  return record;
}

std::expected<void, std::string> AddedPeersRecord::claim(const std::vector<std::string>& keys) {
  OwnedPeers next = peers_;
  next.insert(keys.begin(), keys.end());
  // Keys that are already recorded cause no disk write.
  if (next == peers_) return {};
  if (auto r = save(next); !r) return r;
  peers_ = std::move(next);
  return {};
}

std::expected<void, std::string> AddedPeersRecord::release(const std::vector<std::string>& keys) {
  OwnedPeers next = peers_;
  for (const std::string& key : keys) next.erase(key);
  if (next == peers_) return {};
  if (auto r = save(next); !r) return r;
  peers_ = std::move(next);
  return {};
}

std::expected<void, std::string> AddedPeersRecord::save(const OwnedPeers& peers) const {
  Json doc = {{"added", Json::array()}};
  for (const std::string& key : peers) doc["added"].push_back(key);
  std::string text = doc.dump(1) + "\n";
  std::string temp = path_ + ".new";
  auto where = "peer record " + path_ + ": ";
  {
    // O_TRUNC discards what an interrupted save left under this name, and O_NOFOLLOW makes the
    // open fail if the name is a symbolic link.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(where + errno_text("open " + temp));
    if (auto r = write_all(fd.get(), text); !r) return std::unexpected(where + r.error());
    // The data has to be on disk before the rename, or a power loss could leave the final name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0) return std::unexpected(where + errno_text("fsync"));
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) return std::unexpected(where + errno_text("rename"));
  // The rename itself reaches the disk with its folder.
  auto folder = std::filesystem::path(path_).parent_path();
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: the record is already replaced by now, so a failure here is not reported.
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

}  // namespace velkar::backend
