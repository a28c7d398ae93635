// Long runs of the request fuzzer's harness (tests/fuzz/fuzz_requests.cpp)
// without libFuzzer's coverage instrumentation, for counts its build cannot
// reach in reasonable time; the ASan tree builds it with the sanitizers. Inputs are generated here: half are corpus
// inputs changed at a few random places (so most requests get deep into the
// driver), half are random bytes. The harness aborts on any verifier breach
// or request left pending, so a run that ends normally had none.
//
//   fuzz_requests_run REQUESTS [STREAM [CORPUS_DIR]]
//
// STREAM picks the random sequence (default 1): the same number makes the same run.
//
// Prints progress every 10 s and a closing line with the request count, the
// host time and the rate.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_requests.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongestInput = 256;
constexpr unsigned kMostEdits = 8;
constexpr auto kProgressEvery = std::chrono::seconds(10);

std::vector<Bytes> read_corpus(const fs::path& dir) {
  std::vector<Bytes> inputs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!bytes.empty()) inputs.push_back(std::move(bytes));
  }
  return inputs;
}

class InputMaker {
 public:
  InputMaker(std::uint64_t stream, std::vector<Bytes> corpus) : random_(stream), corpus_(std::move(corpus)) {}

  Bytes next() {
    if (corpus_.empty() || below(2) == 0) return random_bytes(1 + below(kLongestInput));
    Bytes input = corpus_[below(corpus_.size())];
    for (unsigned edits = 1 + below(kMostEdits); edits > 0; --edits) edit(input);
    return input;
  }

 private:
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(random_() % bound); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(random_()); }

  Bytes random_bytes(std::size_t length) {
    Bytes bytes(length);
    for (std::uint8_t& b : bytes) b = byte();
    return bytes;
  }

  void edit(Bytes& input) {
    if (input.empty()) {
      input.push_back(byte());
      return;
    }
    const std::size_t at = below(input.size());
    switch (below(5)) {
      case 0: input[at] = byte(); break;
      case 1: input[at] ^= static_cast<std::uint8_t>(1u << below(8)); break;
      case 2:
        if (input.size() < kLongestInput) input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), byte());
        break;
      case 3: input.erase(input.begin() + static_cast<std::ptrdiff_t>(at)); break;
      case 4: {
        // Another corpus input's tail from here on: joins two request sequences.
        const Bytes& other = corpus_[below(corpus_.size())];
        input.resize(at);
        const std::size_t from = below(other.size());
        const std::size_t take = std::min(other.size() - from, kLongestInput - at);
        input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from),
                     other.begin() + static_cast<std::ptrdiff_t>(from + take));
        break;
      }
    }
  }

  std::mt19937_64 random_;
  std::vector<Bytes> corpus_;
};

bool parse_count(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  out = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t wanted = 0;
  std::uint64_t stream = 1;
  if (argc < 2 || argc > 4 || !parse_count(argv[1], wanted) || wanted == 0 ||
      (argc >= 3 && !parse_count(argv[2], stream))) {
    std::fprintf(stderr, "usage: %s REQUESTS [STREAM [CORPUS_DIR]]\n", argv[0]);
    return 2;
  }
  const fs::path corpus = argc == 4 ? fs::path(argv[3]) : fs::path(KS_FUZZ_REQUESTS_CORPUS);
  std::vector<Bytes> corpus_inputs = read_corpus(corpus);
  if (corpus_inputs.empty()) {
    std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], corpus.c_str());
    return 2;
  }
  std::fprintf(stderr, "fuzz_requests_run: %llu requests, stream %llu, %zu corpus inputs from %s\n",
               static_cast<unsigned long long>(wanted), static_cast<unsigned long long>(stream), corpus_inputs.size(),
               corpus.c_str());

  InputMaker maker(stream, std::move(corpus_inputs));
  const Clock::time_point start = Clock::now();
  Clock::time_point next_report = start + kProgressEvery;
  std::uint64_t inputs = 0;
  while (ksfuzz::requests_run() < wanted) {
    const Bytes input = maker.next();
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++inputs;
    if (Clock::now() >= next_report) {
      next_report += kProgressEvery;
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::fprintf(stderr, "  %llu requests, %.0f requests/s\n", static_cast<unsigned long long>(ksfuzz::requests_run()),
                   ksfuzz::requests_run() / seconds);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("fuzz_requests_run: %llu requests from %llu inputs in %.1f s host, %.0f requests/s, stream %llu, "
              "0 verifier breaches\n",
              static_cast<unsigned long long>(ksfuzz::requests_run()), static_cast<unsigned long long>(inputs), seconds,
              ksfuzz::requests_run() / seconds, static_cast<unsigned long long>(stream));
  return 0;
}
