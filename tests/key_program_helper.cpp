// A key program for the key program's tests, built for the system the tests
// run on (a script is no program on Windows). Called as PROGRAM LEVEL SEED;
// the level chooses how it behaves:
//   01  prints the seed with every byte XOR 5A (the simulator's rule)
//   02  prints the key in lower case, spaced, with CR LF
//   03  ends with exit status 3
//   04  prints something that is no hex
//   05  prints nothing and waits far longer than a test's time limit
// Any other argument count ends with status 2, so a command line split in
// the wrong places shows.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string level = argv[1];
  const std::string seed = argv[2];
  if (level == "03") return 3;
  if (level == "04") {
    std::printf("no key here\n");
    return 0;
  }
  if (level == "05") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  const bool spaced = level == "02";
  for (size_t i = 0; i + 1 < seed.size(); i += 2) {
    const unsigned byte = static_cast<unsigned>(std::stoul(seed.substr(i, 2), nullptr, 16)) ^ 0x5Au;
    std::printf(spaced ? "%02x " : "%02X", byte);
  }
  std::printf(spaced ? "\r\n" : "\n");
  return 0;
}
