/*
 * Runs http-parser over the bytes of one response and gathers what its callbacks report. feed and
 * finish hand input to the parser, the static callbacks fill the reader's fields while it runs,
 * and after_execute turns the outcome into a State. The callbacks end the reading by setting done_
 * and pausing the parser; from then on feed and finish answer Done without running it again.
 * response can be called at any point and gives what has been gathered so far.
 */
#include "platform/linux/http_response_linux.hpp"

#include "http/headers.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace velkar::os {
namespace {

ResponseReader& reader_of(http_parser* parser) { return *static_cast<ResponseReader*>(parser->data); }

}  // namespace

ResponseReader::ResponseReader(std::size_t body_limit) : body_limit_(body_limit) {
  http_parser_init(&parser_, HTTP_RESPONSE);
  parser_.data = this;
  // Clears every callback slot, so it must run before the assignments below; the slots not set
  // there stay null and are skipped.
  http_parser_settings_init(&settings_);
  settings_.on_message_begin = on_message_begin;
  settings_.on_status = on_status;
  settings_.on_header_field = on_header_field;
  settings_.on_header_value = on_header_value;
  settings_.on_headers_complete = on_headers_complete;
  settings_.on_body = on_body;
  settings_.on_message_complete = on_message_complete;
}

ResponseReader::State ResponseReader::feed(std::string_view bytes) {
  if (done_) return State::Done;
  if (bytes.empty()) return State::More;  // an empty chunk would tell the parser the stream ended
  const std::size_t used = http_parser_execute(&parser_, &settings_, bytes.data(), bytes.size());
  return after_execute(used, bytes.size());
}

ResponseReader::State ResponseReader::finish() {
  if (done_) return State::Done;
  http_parser_execute(&parser_, &settings_, nullptr, 0);
  const State state = after_execute(0, 0);
  // When the stream ends before a message has begun, the parser reports no error and completes
  // nothing, so More here means a response that never came.
  return state == State::More ? State::Invalid : state;
}

ResponseReader::State ResponseReader::after_execute(std::size_t used, std::size_t given) {
  // done_ is asked first: a paused parser carries HPE_PAUSED, which the error check below would
  // take for an invalid response.
  if (done_) return State::Done;
  const auto error = HTTP_PARSER_ERRNO(&parser_);
  if (error != HPE_OK) return State::Invalid;
  // A 101 hands the connection to another protocol: nothing more to read as HTTP.
  if (parser_.upgrade || used < given) {
    done_ = true;
    return State::Done;
  }
  return State::More;
}

std::string ResponseReader::error() const {
  const auto error = HTTP_PARSER_ERRNO(&parser_);
  if (error != HPE_OK && error != HPE_PAUSED) return std::string("invalid response: ") + http_errno_description(error);
  return has_status_ ? "connection closed before the response ended" : "connection closed without a response";
}

HttpResponse ResponseReader::response() const {
  HttpResponse out;
  out.status = has_status_ ? parser_.status_code : 0;
  out.retry_after_secs = retry_after_hint(out.status, retry_after_);
  // A Location counts only on a redirect: 302 passes it on, 201 leaves it empty.
  if (out.status >= 300 && out.status < 400 && has_location_) out.location = std::string(trim(location_));
  // Repaired as a whole, not in on_body, because a read may end in the middle of a multi-byte
  // character.
  out.body = repair_utf8(body_);
  return out;
}

int ResponseReader::on_message_begin(http_parser* parser) {
  // Also after an interim 1xx: what counts is the final response alone.
  ResponseReader& r = reader_of(parser);
  r.field_.clear();
  r.in_value_ = false;
  r.value_ = nullptr;
  r.retry_after_.clear();
  r.location_.clear();
  r.has_location_ = false;
  r.body_.clear();
  return 0;
}

int ResponseReader::on_status(http_parser* parser, const char*, std::size_t) {
  reader_of(parser).has_status_ = true;
  return 0;
}

// Names and values may come in pieces, split wherever a read ended; the parser
// bounds their total size.
int ResponseReader::on_header_field(http_parser* parser, const char* at, std::size_t length) {
  ResponseReader& r = reader_of(parser);
  r.has_status_ = true;
  // A name piece after a value starts a new header; otherwise it continues the name, so "Retry-"
  // and then "After" make "Retry-After".
  if (r.in_value_) {
    r.field_.clear();
    r.in_value_ = false;
    r.value_ = nullptr;
  }
  r.field_.append(at, length);
  return 0;
}

int ResponseReader::on_header_value(http_parser* parser, const char* at, std::size_t length) {
  ResponseReader& r = reader_of(parser);
  // The name is complete once its first value piece comes, so the target is chosen here once and
  // later pieces are only appended. For other headers value_ stays null and the text is dropped.
  if (!r.in_value_) {
    // A header given twice counts with its last value.
    r.in_value_ = true;
    r.value_ = nullptr;
    if (ascii_iequals(r.field_, "retry-after")) {
      r.value_ = &r.retry_after_;
    } else if (ascii_iequals(r.field_, "location")) {
      r.value_ = &r.location_;
      r.has_location_ = true;
    }
    if (r.value_) r.value_->clear();
  }
  if (r.value_) r.value_->append(at, length);
  return 0;
}

int ResponseReader::on_headers_complete(http_parser* parser) {
  reader_of(parser).has_status_ = true;
  return 0;
}

int ResponseReader::on_body(http_parser* parser, const char* at, std::size_t length) {
  ResponseReader& r = reader_of(parser);
  r.body_.append(at, length);
  // The piece is added whole before the check: with a limit of 10 and 8 bytes held, 5 more leave
  // 13 and stop the reading, while exactly 10 goes on.
  if (r.body_.size() > r.body_limit_) {
    // Past the limit the reading ends; the caller keeps what came so far.
    r.done_ = true;
    http_parser_pause(parser, 1);
  }
  return 0;
}

int ResponseReader::on_message_complete(http_parser* parser) {
  const unsigned status = parser->status_code;
  if (status >= 100 && status < 200 && status != 101) return 0;  // interim: the final response follows
  ResponseReader& r = reader_of(parser);
  r.done_ = true;
  // Stops the parser at the end of this response, so bytes behind it in the same read do not start
  // another message and clear the fields.
  http_parser_pause(parser, 1);
  return 0;
}

}  // namespace velkar::os
