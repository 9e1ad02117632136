/*
 * Keeps an entry per open descriptor and a count per client in step under one mutex. opened and
 * closed change both maps, while request_arrived and reply_done stop and restart the wait that
 * for_each_overdue measures.
 */
#include "http/connection_table.hpp"

namespace velkar::backend {

bool ConnectionTable::has_room_for(const std::string& client) const {
  if (cap_ == 0) return true;
  std::lock_guard lock(mutex_);
  auto it = per_client_.find(client);
  return it == per_client_.end() || it->second < cap_;
}

void ConnectionTable::opened(int fd, const std::string& client, Time now) {
  std::lock_guard lock(mutex_);
  by_fd_[fd] = Entry{client, now};
  ++per_client_[client];
}

void ConnectionTable::closed(int fd) {
  std::lock_guard lock(mutex_);
  auto it = by_fd_.find(fd);
  if (it == by_fd_.end()) return;
  auto count = per_client_.find(it->second.client);
  // Dropping a count at zero keeps the map from growing with every client ever seen.
  if (count != per_client_.end() && --count->second == 0) per_client_.erase(count);
  by_fd_.erase(it);
}

void ConnectionTable::request_arrived(int fd) {
  std::lock_guard lock(mutex_);
  if (auto it = by_fd_.find(fd); it != by_fd_.end()) it->second.waiting = false;
}

void ConnectionTable::reply_done(int fd, Time now) {
  std::lock_guard lock(mutex_);
  if (auto it = by_fd_.find(fd); it != by_fd_.end()) {
    // A fresh entry sets waiting again and clears reported, so the new wait can be reported in its
    // turn.
    it->second = Entry{std::move(it->second.client), now};
  }
}

void ConnectionTable::for_each_overdue(Time now, std::chrono::milliseconds deadline,
                                       const std::function<void(int, const std::string&)>& act) {
  std::lock_guard lock(mutex_);
  for (auto& [fd, e] : by_fd_) {
    if (!e.waiting || e.reported || now - e.since <= deadline) continue;
    e.reported = true;
    // act must not call back into this table, as the mutex is not recursive.
    act(fd, e.client);
  }
}

}  // namespace velkar::backend
