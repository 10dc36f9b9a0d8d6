// Boost.JSON is compiled once here, header-only, instead of linking a
// library build of it (none exists for the Windows build).
#include <boost/json/src.hpp>
