#pragma once
// The REST paths of the API: which method of which path runs which operation,
// with 404 for an unknown path and 405 (and Allow) for a known path asked with
// another method.
#include "http/http_exchange.hpp"

namespace velkar::backend {

class Service;
class ManualClock;

// manual_clock: when given, POST /v1/test/clock moves it (tests only).
RequestHandler api_routes(Service& service, ManualClock* manual_clock);

}  // namespace velkar::backend
