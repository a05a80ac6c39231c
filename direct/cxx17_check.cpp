// Compiled as C++17 only, to hold the installed header to the standard it promises.
#include "vantry/settings_file.hpp"

int VantrySettingsCxx17Check(vantry::settings_file& file) {
  return file.get_as<int>("app", "section", "key").value_or(0);
}
