#pragma once
// One HTTP exchange as the API sees it, free of the server library's types.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velkar::backend {

struct HttpRequest {
  std::string method;
  std::string path;            // as sent, not percent-decoded, without the query
  std::string authorization;   // the Authorization header; empty when absent
  std::string body;
  std::string client_address;  // IPv4-mapped peers already written as IPv4
};

struct HttpReply {
  int status = 200;
  std::string body;  // JSON text
  std::vector<std::pair<std::string, std::string>> headers;
};

using RequestHandler = std::function<HttpReply(const HttpRequest&)>;

}  // namespace velkar::backend
