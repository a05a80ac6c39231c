// A program that keeps its settings with the Vantry library linked directly: no component, no
// registration. Usage: settings_file FILE
#include <iostream>

#include <vantry/settings_file.hpp>

int main(int argc, char** argv) try {
  if (argc != 2) {
    std::cerr << "usage: settings_file FILE\n";
    return 2;
  }
  vantry::settings_file settings(argv[1]);
  const int runs = settings.get_as<int>("MyApp", "Stats", "Runs").value_or(0) + 1;
  settings.set("MyApp", "Stats", "Runs", runs);
  std::cout << "run " << runs << ", window at " << settings.get("MyApp", "Window", "Left", "100")
            << "\n";
  return 0;
} catch (const vantry::error& failure) {
  std::cerr << "settings_file: " << failure.what() << "\n";
  return 1;
}
