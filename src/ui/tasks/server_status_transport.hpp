#pragma once
// The window's requests as a health check of their own: the sign-in screen's
// server line must not keep saying "online" beside a network error. Every
// exchange through this transport that finds no backend marks the server
// unreachable; one the backend answers (below 500: not a proxy standing in for
// it) marks it online. The health check still writes its own finding after.
#include <memory>

#include "api_client/http_transport.hpp"
#include "ui/shared_records.hpp"

namespace velkar::ui {

std::shared_ptr<const HttpTransport> server_status_transport(std::shared_ptr<const HttpTransport> inner,
                                                             std::shared_ptr<AccountView> view);

}  // namespace velkar::ui
