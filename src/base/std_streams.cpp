// The standard streams, set up at their first use.
#include "base/std_streams.h"

// The standard streams as <iostream> declares them, without the set-up object that header adds
// to every file including it (see the header): here an object of the same class is made at the
// first use instead, which sets the streams up just the same and flushes them at exit.
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
}  // namespace std

namespace base {

namespace {

void setUpStandardStreams() { static const std::ios_base::Init kSetUp; }

}  // namespace

std::istream& StdIn() {
  setUpStandardStreams();
  return std::cin;
}

std::ostream& StdOut() {
  setUpStandardStreams();
  return std::cout;
}

std::ostream& StdErr() {
  setUpStandardStreams();
  return std::cerr;
}

}  // namespace base
