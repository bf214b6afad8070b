// The standard streams, set up at their first use instead of before main.
//
// Code includes this header, never <iostream>: with this compiler's C++ runtime every file that
// includes <iostream> sets up all standard streams, and with them every facet of the classic
// locale, before main. In a run that never prints through them (the metadata answer) that is
// most of the start-up work of the C++ runtime, and dozens of pages first touched.
#pragma once

#include <istream>
#include <ostream>

namespace base {

/// std::cin, std::cout and std::cerr, the same objects with the same ties and flushing at exit,
/// set up by the first call of any of the three.
std::istream& StdIn();
std::ostream& StdOut();
std::ostream& StdErr();

}  // namespace base
