/*
 * Finds a page file by one hash probe and one full path comparison, then unpacks its Brotli stream
 * into a new buffer that the caller owns. The free functions supply what goes out with those
 * bytes: a content type from the path's ending, and a policy text that takes in the script hash
 * sources. The provider keeps a bare pointer to the table and only reads it, so the table must
 * outlive the provider.
 */
#include "page_files.h"

#include <brotli/decode.h>
#include <sodium.h>

namespace ostrel {

const PageFile* PageFileProvider::find(std::string_view path) const {
    const auto& t = *table_;
    if (t.slots.empty()) return nullptr;
    // The slot count is a power of two, so one less is a bit mask: 64 slots give 63, which keeps
    // the low six bits of the hash. The empty check has to come first, because zero minus one
    // would wrap to a mask of all ones.
    const std::size_t mask = t.slots.size() - 1;
    const std::int16_t idx = t.slots[page_path_hash(path, t.seed) & mask];
    if (idx < 0 || static_cast<std::size_t>(idx) >= t.files.size()) return nullptr;
    const PageFile& f = t.files[static_cast<std::size_t>(idx)];
    // The hash only picks a candidate: the whole path must match, byte for byte.
    return f.path == path ? &f : nullptr;
}

std::optional<std::vector<std::uint8_t>> PageFileProvider::get_page_file(std::string_view path) const {
    const PageFile* f = find(path);
    if (!f) return std::nullopt;
    return unpack_brotli({f->packed, f->packed_size});
}

std::vector<std::string> PageFileProvider::script_hashes(std::string_view) const {
    std::vector<std::string> out;
    for (auto h : table_->host_script_hashes) out.emplace_back(h);
    return out;
}

std::optional<std::vector<std::uint8_t>> unpack_brotli(std::span<const std::uint8_t> packed) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t avail_in = packed.size();
    const std::uint8_t* next_in = packed.data();
    // This start value makes the loop run at least once. The first call is offered the whole
    // input, so a request for more input means the stream was cut short, and it ends the loop as a
    // failure.
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t buf[16384];
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t avail_out = sizeof buf;
        std::uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // next_out now points past the last byte written, so only the filled part of buf is
        // appended, at most 16384 bytes a round.
        out.insert(out.end(), buf, next_out);
    }
    BrotliDecoderDestroyInstance(st);
    // A stream that ends early, is corrupt, or has bytes after its end gives
    // nothing at all, never a partial file.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::string_view page_content_type(std::string_view path) {
    auto ends = [&](std::string_view ext) {
        // The length test guards an unsigned subtraction: for "/a" and ".html" the start would
        // wrap and substr would throw.
        return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

std::string content_security_policy(std::string_view ipc_origin,
                                    const std::vector<std::string>& script_hashes) {
    std::string csp;
    csp += "default-src 'self'; ";
    csp += "img-src 'self' data: blob:; ";
    csp += "style-src 'self' 'unsafe-inline'; ";
    csp += "media-src 'self' blob: mediastream:; ";
    csp += "connect-src ipc: ";
    csp += ipc_origin;
    csp += "; script-src 'self'";
    for (const auto& h : script_hashes) {
        csp += ' ';
        csp += h;
    }
    csp += "; font-src 'self'";
    return csp;
}

std::string script_hash_source(std::string_view script) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    // 32 digest bytes become 44 base64 characters; the length macro also counts the terminating
    // zero, which makes 45.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

}  // namespace ostrel
