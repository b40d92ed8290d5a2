// Writes our own audio test files: a sine as Ogg Vorbis or Ogg Speex.
//   mkaudio vorbis <out> <seconds> <rate> <channels> [frequency]
//   mkaudio speex <out> <seconds> <rate> <channels> [frequency] [nowavesize]
#include "tools/audiowriter.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: mkaudio vorbis|speex <out> <seconds> <rate> <channels> [frequency] [nowavesize]\n";
    return 2;
  }
  std::string kind = argv[1];
  double seconds = std::atof(argv[3]);
  int rate = std::atoi(argv[4]);
  int channels = std::atoi(argv[5]);
  double frequency = argc > 6 ? std::atof(argv[6]) : 1000.0;
  if (seconds <= 0 || rate < 100 || rate > 200000 || (channels != 1 && channels != 2)) {
    std::cerr << "mkaudio: bad length, rate or channel count\n";
    return 2;
  }
  std::vector<int16_t> pcm = audiowriter::Sine(frequency, seconds, rate, channels);
  std::string bytes;
  if (kind == "vorbis") {
    bytes = audiowriter::EncodeVorbis(pcm, rate, channels);
  } else if (kind == "speex") {
    audiowriter::SpeexOptions options;
    options.waveSize = !(argc > 7 && std::string(argv[7]) == "nowavesize");
    bytes = audiowriter::EncodeSpeex(pcm, rate, channels, options);
  } else {
    std::cerr << "mkaudio: unknown kind " << kind << "\n";
    return 2;
  }
  if (bytes.empty()) {
    std::cerr << "mkaudio: the encoder refused the format\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
