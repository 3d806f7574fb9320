/*
 * Forwards a positioned copy to the destination file, which pulls the bytes from the source.
 */
#include "support/copy_bytes.h"

namespace cdrm {

platform::Status copy_bytes(const platform::File& source, std::int64_t from,
                            platform::File& destination, std::int64_t to, std::int64_t count) {
    return destination.copy_from(source, from, to, count);
}

} // namespace cdrm
