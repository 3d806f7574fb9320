// CDRM.exe: turns the file at the given path into a compressed block, in place.
//   CDRM.exe <file>                    replace <file> with its compressed block
//   CDRM.exe --unpack <block> <output> write the data a block holds to <output>
// Exits with 0 on success, 1 with a message on the error stream otherwise.
#include "cdrm_format.h"
#include "platform/files.h"
#include "platform/process.h"

#include <cstdio>
#include <string>

namespace {

using cdrm::block::Bytes;

bool read_whole(const std::string& path, Bytes& bytes) {
    std::FILE* file = cdrm::platform::open_file(path, "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char buffer[65536];
    std::size_t got = 0;
    bytes.clear();
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool write_whole(const std::string& path, const Bytes& bytes) {
    std::FILE* file = cdrm::platform::open_file(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool synced = cdrm::platform::sync_to_disk(file);
    return std::fclose(file) == 0 && written && synced;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "CDRM: %s\n", message.c_str());
    return 1;
}

int compress_in_place(const std::string& path) {
    Bytes data;
    if (!read_whole(path, data)) {
        return fail("cannot read " + path);
    }
    Bytes block;
    if (!cdrm::block::pack(data, block)) {
        return fail("cannot compress " + path);
    }
    // The original stays whole until its block is complete beside it.
    const std::string temporary = path + ".cdrm-part";
    if (!write_whole(temporary, block) || !cdrm::platform::replace_file(temporary, path)) {
        cdrm::platform::remove_file(temporary);
        return fail("cannot write the compressed block to " + path);
    }
    return 0;
}

int unpack(const std::string& block_path, const std::string& output_path) {
    Bytes block;
    if (!read_whole(block_path, block)) {
        return fail("cannot read " + block_path);
    }
    Bytes data;
    std::string error;
    if (!cdrm::block::unpack(block, data, error)) {
        return fail(block_path + " is no compressed block: " + error);
    }
    if (!write_whole(output_path, data)) {
        return fail("cannot write " + output_path);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = cdrm::platform::command_line_arguments(argc, argv);
    if (arguments.size() == 2) {
        return compress_in_place(arguments[1]);
    }
    if (arguments.size() == 4 && arguments[1] == "--unpack") {
        return unpack(arguments[2], arguments[3]);
    }
    return fail("usage: CDRM <file> | CDRM --unpack <block> <output>");
}
