#include "support/another_run.h"

#include "support/text.h"

namespace cdrm {

Outcome another_run_holds(const std::string& what) {
    return Outcome::busy(formatted("Another run of the tool is working on %s; nothing was "
                                   "changed. %s\n",
                                   what.c_str(), try_again_later));
}

} // namespace cdrm
