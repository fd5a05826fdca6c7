// Asio's TLS implementation, compiled here once, beside the only code that uses it.
#include <boost/asio/ssl/impl/src.hpp>
