#pragma once
// The open connections of the HTTP server: how many each client holds, and how
// long each one has been waiting for its next request to arrive whole. A
// connection's time starts when it is accepted and again after each reply, and
// stops while a reply is being made, so a request that trickles in one line at
// a time, and a kept-alive connection that sits idle, both run out.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velkar::backend {

class ConnectionTable {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // per_client_cap: connections one client key may hold at once; 0 = no cap.
  explicit ConnectionTable(unsigned per_client_cap) : cap_(per_client_cap) {}

  bool has_room_for(const std::string& client) const;
  void opened(int fd, const std::string& client, Time now);
  void closed(int fd);
  void request_arrived(int fd);
  void reply_done(int fd, Time now);

  // Calls act(fd, client) for each connection waiting longer than deadline,
  // once per wait. act runs under the table's lock: a connection cannot be
  // closed (and its descriptor reused) until act returns.
  void for_each_overdue(Time now, std::chrono::milliseconds deadline,
                        const std::function<void(int, const std::string&)>& act);

 private:
  struct Entry {
    std::string client;
    Time since;
    bool waiting = true;
    bool reported = false;
  };
  unsigned cap_;
  mutable std::mutex mutex_;
  std::unordered_map<int, Entry> by_fd_;
  std::unordered_map<std::string, unsigned> per_client_;
};

}  // namespace velkar::backend
