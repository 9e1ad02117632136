/*
 * Checks that trimming leaves something of both URL and token.
 */
#include "ui/tasks/backend_access.hpp"

#include "util/text.hpp"

namespace velkar::ui {

bool BackendAccess::usable() const { return !trim(base_url).empty() && !trim(token).empty(); }

}  // namespace velkar::ui
