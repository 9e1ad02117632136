#pragma once
// Maps the REST paths onto the service: bodies in, JSON replies out.
namespace httplib {
class Server;
}

namespace velkar::backend {

class Service;
class ManualClock;

// manual_clock: when given, also installs POST /v1/test/clock for tests.
void install_routes(httplib::Server& server, Service& service, ManualClock* manual_clock);

}  // namespace velkar::backend
