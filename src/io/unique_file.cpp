#include "io/unique_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

namespace trifex {

std::string random_name_suffix() {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t LETTERS = sizeof ALPHABET - 1;
  unsigned char bytes[6];
  // getrandom needs no descriptor, so it works when the process has none
  // left; should it fail anyway, time and process id still make a name
  // that differs from draw to draw (O_EXCL keeps it safe either way).
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    std::seed_seq seed{static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()),
                       static_cast<long long>(::getpid())};
    std::mt19937 mix(seed);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(mix());
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += ALPHABET[b % LETTERS];
  return suffix;
}

int create_unique_file(const std::string& prefix, std::string* path, const std::function<std::string()>& suffix) {
  // A name that is taken costs one more draw; so many taken names in a row
  // mean something fills the directory on purpose, not by chance.
  constexpr int ATTEMPTS = 100;
  for (int i = 0; i < ATTEMPTS; ++i) {
    const std::string name = prefix + "." + suffix();
    // O_EXCL refuses any existing name, a link included, so nothing is
    // ever opened through a link; O_NOFOLLOW says so once more.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *path = name;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  path->clear();
  return -1;
}

}  // namespace trifex
