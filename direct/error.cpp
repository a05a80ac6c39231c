// vantry::error and its category: Vantry's error numbers as std::error_code values, with the
// standard texts of the numbers as their messages.
#include <string>

#include "platform/runtime/standard_errors.h"
#include "vantry/settings_file.hpp"

namespace vantry {
namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vantry"; }
  std::string message(int number) const override {
    return std::string(runtime::StandardErrorText(number));
  }
};

}  // namespace

const std::error_category& error_category() noexcept {
  static const Category category;
  return category;
}

error::error(int number, const std::string& source, const std::string& message)
    : std::system_error(number, error_category(), message),
      message_(std::make_shared<const std::string>(message)),
      source_(std::make_shared<const std::string>(source)) {}

}  // namespace vantry
