#pragma once
// The two command families of velkar-backend; each returns the exit status.
#include <string>
#include <vector>

namespace velkar::backend {

int serve_command(const std::vector<std::string>& words);
int admin_command(const std::vector<std::string>& words);

}  // namespace velkar::backend
