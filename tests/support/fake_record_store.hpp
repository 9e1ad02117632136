#pragma once
// The tunnel record's file in memory: what a crash would leave is `text` at that
// moment. Every write can be made to fail, and each is noted through `on_write`
// so that a test can order it among the route table's calls.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tunnel/tunnel_recorder.hpp"

namespace velkar::test {

struct RecordFileState {
  std::optional<std::string> text;  // absent: no file
  std::optional<std::string> read_error;
  std::optional<std::string> write_error;
  int writes = 0;
  std::function<void()> on_write;
};

class FakeRecordStore final : public RecordStore {
 public:
  explicit FakeRecordStore(std::shared_ptr<RecordFileState> file) : file_(std::move(file)) {}
  std::string name() const override { return "/state/Velkar/tunnel-record.json"; }
  std::expected<std::optional<std::string>, std::string> read() override {
    if (file_->read_error) return std::unexpected(*file_->read_error);
    return file_->text;
  }
  std::expected<void, std::string> replace(std::string_view text) override {
    if (auto failed = write()) return std::unexpected(*failed);
    file_->text = std::string(text);
    return {};
  }
  std::expected<void, std::string> remove() override {
    if (auto failed = write()) return std::unexpected(*failed);
    file_->text.reset();
    return {};
  }

 private:
  std::optional<std::string> write() {
    ++file_->writes;
    if (file_->on_write) file_->on_write();
    return file_->write_error;
  }
  std::shared_ptr<RecordFileState> file_;
};

}  // namespace velkar::test
