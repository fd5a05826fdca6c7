// Asio's implementation, compiled here once for the whole program: every file sees only
// its declarations (BOOST_ASIO_SEPARATE_COMPILATION, set on corvane_asio).
#include <boost/asio/impl/src.hpp>
