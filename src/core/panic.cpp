#include "core/panic.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <unistd.h>

#include "core/logging.hpp"

namespace corvane {
namespace {

std::string describe_current_exception() {
  const auto current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// This file's own place in the checkout: whatever the compiler named in front of it is
// where the checkout lies, as it names every other file of the build.
constexpr std::string_view k_own_position = "src/core/panic.cpp";
constexpr std::string_view k_own_file = __FILE__;
static_assert(k_own_file.ends_with(k_own_position), "source_root() needs this file's position");

void report(std::string_view message, const char* file, unsigned line) {
  std::string text = "panic: " + std::string(message);
  if (file) text += " at " + std::string(source_position(file)) + ":" + std::to_string(line);
  if (log::is_initialized()) log::write(log::Level::error, log::target::app, text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

[[noreturn]] void on_terminate() {
  report(describe_current_exception(), nullptr, 0);
  std::_Exit(k_panic_exit_code);
}

void on_fatal_signal(int signal_number) {
  // Best effort: the process is going down either way.
  const char* name = strsignal(signal_number);
  report(std::string("fatal signal ") + (name ? name : "?"), nullptr, 0);
  _exit(k_panic_exit_code);
}

}  // namespace

std::string_view source_root() {
  return k_own_file.substr(0, k_own_file.size() - k_own_position.size());
}

std::string_view source_position(std::string_view file, std::string_view root) {
  // An empty root names the files relative to the checkout: an absolute path lies elsewhere.
  const bool inside = file.starts_with(root) && !(root.empty() && file.starts_with('/'));
  if (inside) return file.substr(root.size());
  const auto slash = file.rfind('/');
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

void install_panic_hook() {
  std::set_terminate(on_terminate);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
}

void log_panic(std::string_view message, const char* file, unsigned line) {
  report(message, file, line);
}

void fatal(std::string_view message, const char* file, unsigned line) {
  report(message, file, line);
  std::_Exit(k_panic_exit_code);
}

}  // namespace corvane
