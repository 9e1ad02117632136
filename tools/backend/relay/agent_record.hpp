#pragma once
// The relay agent's memory of the peers it added, kept in a file so that a
// restarted agent still removes its own peers and still leaves everyone
// else's alone. Every change is on disk (written whole, then renamed over the
// old file) before the call returns.
#include <expected>
#include <string>
#include <vector>

#include "relay/peer_set.hpp"

namespace velkar::backend {

class AddedPeersRecord {
 public:
  // A missing file is an empty record; a file that cannot be read is an error.
  static std::expected<AddedPeersRecord, std::string> load(std::string path);

  const OwnedPeers& peers() const { return peers_; }
  // Writes the record as it is: an agent that could not remember its peers
  // must not start adding any.
  std::expected<void, std::string> check_writable() const { return save(peers_); }
  std::expected<void, std::string> claim(const std::vector<std::string>& keys);
  std::expected<void, std::string> release(const std::vector<std::string>& keys);

 private:
  explicit AddedPeersRecord(std::string path) : path_(std::move(path)) {}
  std::expected<void, std::string> save(const OwnedPeers& peers) const;
  std::string path_;
  OwnedPeers peers_;
};

}  // namespace velkar::backend
