#pragma once
// Routes of the loopback server the transport exchange tests talk to (the Linux
// test runs it in-process; the Windows test reaches it through http_exchange_server).
//   /echo            body lists method, path, selected headers and the request body
//   /status/N        status N, body "status N"
//   /retry/N?v=TEXT  status N with "Retry-After: TEXT"
//   /big             3 MiB of 'x'
//   /bad-utf8        "a" 0xFF "b" 0xC3
//   /redirect/N?to=L status N with "Location: L" (GET and POST)
//   /drip            status 200, then a body of one byte every 200 ms for 60 s
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace velkar::testing {

inline void install_exchange_routes(httplib::Server& server) {
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    std::string out = "method=" + req.method + "\npath=" + req.path + "\n";
    for (const char* name : {"Accept", "Content-Type", "Authorization", "User-Agent", "Expect"}) {
      if (req.has_header(name)) out += std::string(name) + "=" + req.get_header_value(name) + "\n";
    }
    out += "body=" + req.body;
    res.set_content(out, "text/plain");
  };
  server.Get(R"(/.*echo)", echo);
  server.Post(R"(/.*echo)", echo);
  server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("status " + std::string(req.matches[1]), "text/plain");
  });
  server.Get(R"(/retry/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    if (req.has_param("v")) res.set_header("Retry-After", req.get_param_value("v"));
    res.set_content(R"({"error":"rate_limited"})", "application/json");
  });
  server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3 * 1024 * 1024, 'x'), "text/plain");
  });
  server.Get("/bad-utf8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string("a\xFF" "b\xC3"), "text/plain");
  });
  auto redirect = [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", req.get_param_value("to"));
    res.set_content("moved", "text/plain");
  };
  server.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 300) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return sink.write("x", 1);
    });
  });
  server.Get(R"(/redirect/(\d+))", redirect);
  server.Post(R"(/redirect/(\d+))", redirect);
}

}  // namespace velkar::testing
