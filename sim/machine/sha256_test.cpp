/*
 * Checks that Sha256 gives the known digests however a message is split across update calls.
 * digest_of feeds a string to one hasher in fixed-size pieces, then finishes and renders
 * lower-case hex. The test runs each known message at piece sizes 1, 7, 64 and 65536, so the piece
 * edges fall differently against the 64-byte block and the padding boundary each time.
 */
#include "sim/machine/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

std::string digest_of(const std::string& text, std::size_t piece) {
  Sha256 sha;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size(); at += piece) {
    // The last piece is cut to what is left: 55 bytes in pieces of 7 gives seven full pieces and
    // one of 6; an empty text makes no update call at all.
    sha.update({bytes + at, std::min(piece, text.size() - at)});
  }
  return Sha256::hex(sha.finish());
}

struct KnownDigest {
  std::string text;
  const char* digest;
};

// FIPS 180-4 examples, and lengths on each side of the padding boundaries
// (55/56 bytes: the length field just fits or spills into a second block).
const std::vector<KnownDigest> kKnown{
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigestsWhateverThePiecesFed) {
  for (const KnownDigest& known : kKnown) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65536}}) {
      // Feeding the one-million-byte text a byte at a time only costs time; pieces of 7, 64 and
      // 65536 still run for it.
      if (known.text.size() > 1000 && piece == 1) continue;
      EXPECT_EQ(digest_of(known.text, piece), known.digest) << known.text.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace sim
