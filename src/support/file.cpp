/*
 * Opens owned stdio streams and moves whole byte runs through them, using the platform layer to
 * seek. Positioned calls seek first, then loop until the full size is transferred, so a short
 * transfer counts as failure. They move the stream's one position, and a plain write continues
 * from wherever the last call left it.
 */
#include "support/file.h"

#include "platform/files.h"

namespace cdrm {

File open_file(const std::string& path, const char* mode) {
    return File(platform::open_file(path, mode));
}

bool read_at(std::FILE* file, std::int64_t position, void* buffer, std::size_t size) {
    if (!platform::seek_to(file, position)) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t got = std::fread(bytes + done, 1, size - done, file);
        // Either end of file or an error. The buffer may already hold the first `done` bytes.
        if (got == 0) {
            return false;
        }
        done += got;
    }
    return true;
}

bool write_all(std::FILE* file, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    // A size of zero skips the loop and succeeds.
    while (done < size) {
        const std::size_t put = std::fwrite(bytes + done, 1, size - done, file);
        if (put == 0) {
            return false;
        }
        done += put;
    }
    return true;
}

bool write_at(std::FILE* file, std::int64_t position, const void* buffer, std::size_t size) {
    return platform::seek_to(file, position) && write_all(file, buffer, size);
}

std::int64_t size_of(std::FILE* file) {
    if (!platform::seek_to_end(file)) {
        return -1;
    }
    return platform::position_of(file);
}

} // namespace cdrm
