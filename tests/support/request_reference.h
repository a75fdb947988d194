// A plain reference decoder for request lines (see request_reference.cpp).
#pragma once

#include <optional>
#include <string_view>

#include "main/service/request.h"

namespace quillmar::testing {

// What decodeRequest must give for `line`, found by way of a whole JSON document.
std::optional<service::Request> decodeRequestByDocument(std::string_view line);

} // namespace quillmar::testing
