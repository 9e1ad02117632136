#pragma once
// Reads one HTTP/1.1 response as it arrives, with http-parser: status, the two
// headers the exchange uses (Retry-After, Location), and the body decoded
// (chunked or not) up to a limit. Interim 1xx responses are passed over.
#include <http_parser.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "http/http_types.hpp"

namespace velkar::os {

class ResponseReader {
 public:
  enum class State {
    More,     // the response goes on
    Done,     // complete, or the body passed the limit: stop reading
    Invalid,  // not HTTP, or cut short; error() says why
  };

  explicit ResponseReader(std::size_t body_limit);
  ResponseReader(const ResponseReader&) = delete;  // the parser points back at this
  ResponseReader& operator=(const ResponseReader&) = delete;

  State feed(std::string_view bytes);
  // The peer closed the connection: ends a body read to the end of the stream.
  State finish();

  // A status line has been read (what came after it may still be cut short).
  bool has_status() const { return has_status_; }
  std::string error() const;
  // The response as read so far, with the Retry-After and Location rules applied.
  HttpResponse response() const;

 private:
  static int on_message_begin(http_parser* parser);
  static int on_status(http_parser* parser, const char* at, std::size_t length);
  static int on_header_field(http_parser* parser, const char* at, std::size_t length);
  static int on_header_value(http_parser* parser, const char* at, std::size_t length);
  static int on_headers_complete(http_parser* parser);
  static int on_body(http_parser* parser, const char* at, std::size_t length);
  static int on_message_complete(http_parser* parser);
  State after_execute(std::size_t used, std::size_t given);

  http_parser parser_{};
  http_parser_settings settings_{};
  std::size_t body_limit_;
  bool has_status_ = false;
  bool done_ = false;
  std::string field_;           // the header name being read
  bool in_value_ = false;       // its value has begun
  std::string* value_ = nullptr;  // where that value goes, when it is one we keep
  std::string retry_after_;
  std::string location_;
  bool has_location_ = false;
  std::string body_;
};

}  // namespace velkar::os
