// The data sources and their builders over our own Ogg Vorbis and Ogg Speex files.
#include "audio/limits.h"
#include "audio/oggsource.h"
#include "audio/speexsource.h"
#include "tests/audio/audiofixture.h"

#include <random>

using namespace audiotest;

namespace sourcetest {

using audiowriter::SpeexOptions;

// Reads the whole source from byte 0 in chunks of at most chunk bytes and returns the samples,
// stopping at the first read that returns zero or less. The byte position is kept here and passed
// into each Read, so the source is asked for absolute offsets. An odd count drops its last byte
// from the output but still advances the position: a read of 4095 bytes appends 2047 samples and
// moves the position by 4095.
std::vector<int16_t> ReadAll(TSoundDataSource& source, uint32_t chunk = 4096) {
  std::vector<int16_t> out;
  std::vector<uint8_t> buffer(chunk);
  uint32_t position = 0;
  for (;;) {
    int32_t got = source.Read(buffer.data(), position, chunk);
    if (got <= 0) break;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(got) / 2);
    // Copies only the even part of the byte count, so the copy fills exactly the samples just made
    // room for.
    std::memcpy(out.data() + at, buffer.data(), static_cast<size_t>(got) & ~size_t{1});
    position += static_cast<uint32_t>(got);
  }
  return out;
}

TEST_F(AudioTest, CreateDataSourceByExtensionAndByTryingTheRegisteredOnes) {
  std::vector<int16_t> pcm = audiowriter::Sine(440.0, 0.5, 8000, 1);
  WriteFile("a.ogg", audiowriter::EncodeVorbis(pcm, 8000, 1));
  WriteFile("b.spx", audiowriter::EncodeSpeex(pcm, 8000, 1));
  // A file that no registered builder opens: both c.wav and the bare name c must yield no source.
  WriteFile("c.wav", "RIFF");
  // found says whether CreateDataSource must return a source; rate is checked only when it does.
  struct Case {
    const char* name;
    bool found;
    int rate;
  } cases[] = {
      {"a.ogg", true, 8000}, {"a", true, 8000},  // the ".ogg" fallback
      {"b.spx", true, 8000}, {"b", true, 8000},  // the builder gets the name of the file that exists
      {"c.wav", false, 0},   {"c", false, 0},   {"missing.ogg", false, 0},
  };
  for (const Case& c : cases) {
    // The second argument is false here, so sources may be decoded whole; only whether one opens
    // and its rate matter.
    TSoundDataSourcePtr source = CreateDataSource(PathOf(c.name), false);
    EXPECT_EQ(source != nullptr, c.found) << c.name;
    if (source) {
      EXPECT_EQ(source->GetSampleRate(), c.rate) << c.name;
    }
  }
  // The registered extensions are tried in alphabetical order: "ogg" before "spx".
  WriteFile("both.ogg", audiowriter::EncodeVorbis(audiowriter::Sine(440.0, 0.5, 11025, 1), 11025, 1));
  // both.ogg is 11025 Hz and both.spx 8000 Hz, so the rate of what the bare name opens shows which
  // builder won.
  WriteFile("both.spx", audiowriter::EncodeSpeex(pcm, 8000, 1));
  EXPECT_EQ(CreateDataSource(PathOf("both"), false)->GetSampleRate(), 11025);
}

// A 1.2 s stereo Ogg goes to a memory source unless the caller asks for streaming. A 3.0 s one
// streams unless the keepogguncompressed setting is 1, and streamOnly overrides that setting too.
// Memory is detected by casting the result to TMemDataSource.
TEST_F(AudioTest, OggBuilderDecodesShortSoundsWholeUnlessStreamOnly) {
  WriteFile("short.ogg", audiowriter::EncodeVorbis(audiowriter::Sine(440.0, 1.2, 22050, 2), 22050, 2));
  WriteFile("long.ogg", audiowriter::EncodeVorbis(audiowriter::Sine(440.0, 3.0, 8000, 1), 8000, 1));
  struct Case {
    const char* name;
    bool streamOnly;
    const char* keep;
    bool memory;
  } cases[] = {
      {"short.ogg", false, "0", true}, {"short.ogg", true, "0", false}, {"long.ogg", false, "0", false},
      {"long.ogg", false, "1", true},  {"long.ogg", true, "1", false},
  };
  for (const Case& c : cases) {
    // The setting holds for one case at a time, so cases do not leak into each other.
    testsupport::ScopedSetting keep("keepogguncompressed", c.keep);
    TSoundDataSourcePtr source = CreateDataSource(PathOf(c.name), c.streamOnly);
    ASSERT_TRUE(source) << c.name;
    EXPECT_EQ(std::dynamic_pointer_cast<TMemDataSource>(source) != nullptr, c.memory) << c.name << " " << c.keep;
  }
  TOggDataSource ogg;
  // Opened by the bare name, with false as its second argument, as in the test that calls it
  // fromFile.
  ASSERT_TRUE(ogg.Open(PathOf("short"), false));
  EXPECT_EQ(ogg.GetChannels(), 2);
  // Two channels of 16 bits make four bytes a frame: 1.2 s at 22050 Hz is 26460 frames after
  // rounding, so 105840 bytes.
  EXPECT_EQ(ogg.GetByteLength(), static_cast<uint64_t>(1.2 * 22050 + 0.5) * 4);
  EXPECT_NEAR(ogg.GetLength(), 1.2f, 0.001f);
  // Chunks of 3000 bytes do not align to four-byte frames; the total must still equal the byte
  // length, so no byte is lost between reads.
  std::vector<int16_t> decoded = ReadAll(ogg, 3000);
  EXPECT_EQ(decoded.size() * 2, ogg.GetByteLength());
}

// Two spoolers over one shared Ogg source read at different paces. Each must get the same samples,
// in order and from the start, as a separate source read straight through, whichever way the
// source was opened.
TEST_F(AudioTest, TwoReadersOfOneOggSourceEachGetContinuousAudio) {
  std::vector<int16_t> pcm = audiowriter::Sine(440.0, 1.0, 8000, 1);
  WriteFile("tone.ogg", audiowriter::EncodeVorbis(pcm, 8000, 1));
  for (bool fromFile : {false, true}) {
    TOggDataSource reference;
    ASSERT_TRUE(reference.Open(PathOf("tone.ogg"), fromFile));
    std::vector<int16_t> whole = ReadAll(reference, 1000);
    auto shared = std::make_shared<TOggDataSource>();
    ASSERT_TRUE(shared->Open(PathOf("tone.ogg"), fromFile));
    TStreamSpooler a(shared), b(shared);
    std::vector<int16_t> outA, outB;
    std::vector<int16_t> chunk(500);
    uint32_t read = 0;
    // A reads eight times and B only on even rounds, so B lags A by up to 3000 bytes while both
    // pull from the same source object.
    for (int i = 0; i < 8; ++i) {
      a.Read(1000, reinterpret_cast<uint8_t*>(chunk.data()), &read, false);
      outA.insert(outA.end(), chunk.begin(), chunk.begin() + read / 2);
      if (i % 2 == 0) {
        b.Read(1000, reinterpret_cast<uint8_t*>(chunk.data()), &read, false);
        outB.insert(outB.end(), chunk.begin(), chunk.begin() + read / 2);
      }
    }
    // Eight reads of 1000 bytes give 4000 samples, half a second at 8000 Hz; B's 2000 samples must
    // match the reference's first 2000.
    ASSERT_EQ(outA.size(), 4000u);
    EXPECT_TRUE(std::equal(outA.begin(), outA.end(), whole.begin())) << fromFile;
    EXPECT_TRUE(std::equal(outB.begin(), outB.end(), whole.begin())) << fromFile;
  }
}

// Each case encodes a sine, opens it through CreateDataSource and checks format, size, duration,
// memory or streaming, and the decoded level. Byte lengths are seconds times rate times two bytes
// times channels: 16000 Hz stereo for 1 s is 64000. Memory follows duration, not bytes: those
// 64000 bytes of 1 s go to memory while 40000 bytes of 2.5 s mono stream. Without a wave size the
// byte length is 0x7FFFFFFF and the length is derived from it.
TEST_F(AudioTest, SpeexMonoAndStereoWithAndWithoutWaveSize) {
  struct Case {
    const char* name;
    int rate, channels;
    double seconds;
    bool waveSize;
    bool streamOnly;
    uint64_t bytes;
    float length;
    bool memory;
  } cases[] = {
      {"mono.spx", 8000, 1, 1.0, true, false, 16000, 1.0f, true},
      {"stereo.spx", 16000, 2, 1.0, true, false, 64000, 1.0f, true},  // the length divides by the channels
      {"stereo-stream.spx", 16000, 2, 1.0, true, true, 64000, 1.0f, false},
      {"long.spx", 8000, 1, 2.5, true, false, 40000, 2.5f, false},
      {"nosize.spx", 8000, 1, 1.0, false, false, 0x7FFFFFFF, 0x7FFFFFFF * 0.5f / 8000, false},
      {"nosize-stereo.spx", 32000, 2, 0.5, false, false, 0x7FFFFFFF, 0x7FFFFFFF * 0.5f / 32000 / 2, false},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> pcm = audiowriter::Sine(440.0, c.seconds, c.rate, c.channels);
    SpeexOptions options;
    options.waveSize = c.waveSize;
    WriteFile(c.name, audiowriter::EncodeSpeex(pcm, c.rate, c.channels, options));
    TSoundDataSourcePtr source = CreateDataSource(PathOf(c.name), c.streamOnly);
    ASSERT_TRUE(source) << c.name;
    EXPECT_EQ(source->GetChannels(), c.channels) << c.name;
    EXPECT_EQ(source->GetSampleRate(), c.rate) << c.name;
    EXPECT_EQ(source->GetByteLength(), c.bytes) << c.name;
    EXPECT_FLOAT_EQ(source->GetLength(), c.length) << c.name;
    EXPECT_EQ(std::dynamic_pointer_cast<TMemDataSource>(source) != nullptr, c.memory) << c.name;
    // The decoded sound follows the tone (Speex is lossy: compare the level).
    std::vector<int16_t> decoded = ReadAll(*source);
    // Even with an unknown length, reading must run on through the whole encoded sine.
    ASSERT_GE(decoded.size(), pcm.size()) << c.name;
    double sum = 0;
    // Only the first channel of each frame is summed; the target is the RMS of a sine peaking at
    // half of 32767, about 11585, with 3000 of slack.
    for (size_t i = 0; i < pcm.size(); i += c.channels) sum += double(decoded[i]) * decoded[i];
    double rms = std::sqrt(sum / (pcm.size() / c.channels));
    EXPECT_NEAR(rms, 0.5 * 32767 / std::sqrt(2.0), 3000) << c.name;
  }
}

// The wave size travels as text, and the parsed count is cut down to whole four-byte stereo
// frames: 7 gives 4 and 2147483647 gives 2147483644. Zero, text without leading digits, values
// past 2147483647 and counts under one frame all leave the length unknown at 0x7FFFFFFF, while
// digits followed by other text keep the digits.
TEST_F(AudioTest, SpeexWaveSizeIsReadWithinItsPacketAndBounded) {
  struct Case {
    std::string text;
    uint32_t bytes;
  } cases[] = {
      {"1", 0x7FFFFFFF},  // under one stereo frame: nothing left
      {"4", 4},
      {"7", 4},  // cut to whole frames
      {"2147483647", 2147483644},
      {"2147483648", 0x7FFFFFFF},
      {"99999999999999999999999", 0x7FFFFFFF},
      {"0", 0x7FFFFFFF},
      {"abc", 0x7FFFFFFF},
      {"16000junk", 16000},
  };
  std::vector<int16_t> pcm = audiowriter::Sine(440.0, 0.2, 16000, 2);
  for (const Case& c : cases) {
    SpeexOptions options;
    options.waveSizeText = c.text;
    WriteFile("w.spx", audiowriter::EncodeSpeex(pcm, 16000, 2, options));
    TSpeexDataSource source;
    ASSERT_TRUE(source.Open(PathOf("w.spx"))) << c.text;
    EXPECT_EQ(source.GetByteLength(), c.bytes) << c.text;
  }
}

// Each case pushes one header field past its bound; the open through CreateDataSource must fail
// and log the given text. Rejected: modes 3 and -2, 0 and 3 channels, rates 99 and 200001, 0 and
// 65 frames a packet, and a bitstream version one above or below, each direction with its own
// message.
TEST_F(AudioTest, BadSpeexHeadersFailTheOpenWithALogLine) {
  std::vector<int16_t> pcm = audiowriter::Sine(440.0, 0.2, 8000, 1);
  struct Case {
    const char* what;
    SpeexOptions options;
    const char* line;
  };
  // Builds default options with one change applied, so each case differs from a good file in one
  // field only.
  auto with = [](auto change) {
    SpeexOptions o;
    change(o);
    return o;
  };
  std::vector<Case> cases = {
      {"mode 3", with([](SpeexOptions& o) { o.headerMode = 3; }), "ERROR: TSpeexDataSource:"},
      {"mode -1", with([](SpeexOptions& o) { o.headerMode = -2; }), "ERROR: TSpeexDataSource:"},
      {"3 channels", with([](SpeexOptions& o) { o.headerChannels = 3; }), "ERROR: TSpeexDataSource:"},
      {"0 channels", with([](SpeexOptions& o) { o.headerChannels = 0; }), "ERROR: TSpeexDataSource:"},
      {"rate 99", with([](SpeexOptions& o) { o.headerRate = 99; }), "ERROR: TSpeexDataSource:"},
      {"rate 200001", with([](SpeexOptions& o) { o.headerRate = 200001; }), "ERROR: TSpeexDataSource:"},
      {"65 frames", with([](SpeexOptions& o) { o.headerFramesPerPacket = 65; }), "ERROR: TSpeexDataSource:"},
      {"0 frames", with([](SpeexOptions& o) { o.headerFramesPerPacket = 0; }), "ERROR: TSpeexDataSource:"},
      {"newer", with([](SpeexOptions& o) { o.bitstreamVersionDelta = 1; }),
       "The file was encoded with a newer version of Speex. You need to upgrade in order to play it."},
      {"older", with([](SpeexOptions& o) { o.bitstreamVersionDelta = -1; }),
       "The file was encoded with an older version of Speex. You need to upgrade your encoder before it will work "
       "with Marrowglen."},
  };
  for (const Case& c : cases) {
    // Cleared per case so the find below only sees this file's messages.
    m_log.Clear();
    WriteFile("bad.spx", audiowriter::EncodeSpeex(pcm, 8000, 1, c.options));
    EXPECT_FALSE(CreateDataSource(PathOf("bad.spx"), false)) << c.what;
    EXPECT_NE(Log().find(c.line), std::string::npos) << c.what << "\n" << Log();
  }
  // Bounds that are fine: 64 frames a packet, 200000 Hz, extra headers.
  for (auto options :
       {with([](SpeexOptions& o) { o.framesPerPacket = 64; }), with([](SpeexOptions& o) { o.headerRate = 200000; }),
        with([](SpeexOptions& o) { o.extraHeaders = 2; })}) {
    // Each accepted file must decode to its full length: 0.2 s at 8000 Hz mono is 1600 samples,
    // 3200 bytes.
    WriteFile("good.spx", audiowriter::EncodeSpeex(pcm, 8000, 1, options));
    TSpeexDataSource source;
    EXPECT_TRUE(source.Open(PathOf("good.spx")));
    EXPECT_EQ(source.GetByteLength(), pcm.size() * 2);
  }
}

// Files that are empty, not audio, cut inside the headers, or Vorbis under .spx must not open.
// Files cut halfway through the audio must open and decode part of their sound.
TEST_F(AudioTest, TruncatedAndNonAudioFilesFailCleanly) {
  std::string ogg = audiowriter::EncodeVorbis(audiowriter::Sine(440.0, 5.0, 8000, 1), 8000, 1);
  // Noise does not compress, so half the file holds many pages of audio.
  std::vector<int16_t> noise(5 * 44100);
  std::mt19937 random(1);
  // A fixed seed keeps the file the same on every run; values span -10000 to 9999.
  for (int16_t& v : noise) v = static_cast<int16_t>(random() % 20000) - 10000;
  std::string longOgg = audiowriter::EncodeVorbis(noise, 44100, 1);
  std::string spx = audiowriter::EncodeSpeex(audiowriter::Sine(440.0, 5.0, 8000, 1), 8000, 1);
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
  } cases[] = {
      {"empty.ogg", "", false},
      {"text.ogg", "this is not a sound file at all", false},
      {"head.ogg", ogg.substr(0, 60), false},
      {"half.ogg", longOgg.substr(0, longOgg.size() / 2), true},  // opens and plays what is there
      {"empty.spx", "", false},
      {"text.spx", "Speex but not really", false},
      {"head.spx", spx.substr(0, 90), false},
      {"half.spx", spx.substr(0, spx.size() / 2), true},
      {"vorbis.spx", ogg, false},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, c.bytes);
    // Opened for streaming, so the builders do not decode the cut files whole.
    TSoundDataSourcePtr source = CreateDataSource(PathOf(c.name), true);
    EXPECT_EQ(source != nullptr, c.opens) << c.name;
    if (source) {
      std::vector<int16_t> decoded = ReadAll(*source);
      EXPECT_GT(decoded.size(), 0u) << c.name;
      // Less than five seconds of mono samples: some audio, but not all of what was encoded.
      EXPECT_LT(decoded.size(), 5u * source->GetSampleRate()) << c.name;
    }
  }
  // At least one of the failing Ogg opens must have logged this.
  EXPECT_NE(Log().find("OGG file could not be opened"), std::string::npos);
}

// A 40-byte garbage packet inside a 2 s stereo Speex file must end decoding early with one of the
// two log lines, and later reads must keep returning nothing.
TEST_F(AudioTest, CorruptSpeexAudioEndsTheReadWithALogLine) {
  audiowriter::SpeexOptions options;
  options.garbagePacketBytes = 40;
  WriteFile("noise.spx", audiowriter::EncodeSpeex(audiowriter::Sine(440.0, 2.0, 16000, 2), 16000, 2, options));
  TSpeexDataSource source;
  ASSERT_TRUE(source.Open(PathOf("noise.spx")));
  std::vector<int16_t> decoded = ReadAll(source);
  // Two seconds of stereo at 16000 Hz is 64000 samples; the read must stop before that.
  EXPECT_LT(decoded.size(), 2u * 2 * 16000);
  std::string log = Log();
  EXPECT_TRUE(log.find("Decoding error: corrupted stream?") != std::string::npos ||
              log.find("Decoding overflow: corrupted stream?") != std::string::npos)
      << log;
  // Once failed, it stays failed until read from the start again.
  std::vector<uint8_t> more(64);
  // A read just past the decoded bytes returns zero even though encoded data follows.
  EXPECT_EQ(source.Read(more.data(), static_cast<uint32_t>(decoded.size() * 2), 64), 0);
}

// Two spoolers over one Speex source alternate reads of 700 bytes. Each must see the stream as if
// it had the decoder alone, matching a reference read straight through in 700-byte chunks.
TEST_F(AudioTest, TwoStreamsOfOneSpeexSourceDoNotGarbleEachOther) {
  std::vector<int16_t> pcm = audiowriter::Sine(300.0, 1.0, 8000, 1);
  WriteFile("voice.spx", audiowriter::EncodeSpeex(pcm, 8000, 1));
  TSpeexDataSource reference;
  ASSERT_TRUE(reference.Open(PathOf("voice.spx")));
  std::vector<int16_t> whole = ReadAll(reference, 700);
  auto shared = std::make_shared<TSpeexDataSource>();
  ASSERT_TRUE(shared->Open(PathOf("voice.spx")));
  TStreamSpooler a(shared), b(shared);
  std::vector<int16_t> outA, outB, chunk(350);
  uint32_t read = 0;
  for (int i = 0; i < 10; ++i) {
    a.Read(700, reinterpret_cast<uint8_t*>(chunk.data()), &read, false);
    outA.insert(outA.end(), chunk.begin(), chunk.begin() + read / 2);
    b.Read(700, reinterpret_cast<uint8_t*>(chunk.data()), &read, false);
    outB.insert(outB.end(), chunk.begin(), chunk.begin() + read / 2);
  }
  EXPECT_TRUE(std::equal(outA.begin(), outA.end(), whole.begin()));
  // Equal runs show that B's reads did not disturb what A decodes, nor the other way round.
  EXPECT_EQ(outA, outB);
}

// Claims a length and yields zeros; says whether it was read.
class ClaimedLengthSource : public TSoundDataSource {
 public:
  explicit ClaimedLengthSource(uint64_t bytes) : m_bytes(bytes) {}
  // Zero-fills and reports every requested byte whatever the position, so any claimed length could
  // be read; m_read records that a read happened at all.
  int32_t Read(void* buffer, uint32_t, uint32_t size) override {
    m_read = true;
    std::memset(buffer, 0, size);
    return static_cast<int32_t>(size);
  }
  uint64_t GetByteLength() override { return m_bytes; }
  int GetSampleRate() override { return 44100; }
  int GetChannels() override { return 2; }
  // 176400 bytes a second is 44100 Hz times two channels times two bytes, matching the claimed
  // format.
  float GetLength() override { return static_cast<float>(m_bytes) / 176400.0f; }
  uint64_t m_bytes;
  bool m_read = false;
};

// FromSource must decode up to kMaxDecodedBytes, an empty source included, and refuse larger or
// unknown lengths without reading. 5 << 30 is 5368709120 bytes, past 32 bits.
TEST_F(AudioTest, DecodingWholeIsCappedAndNeverTriesAnUnknownLength) {
  struct Case {
    uint64_t bytes;
    bool decoded;
  } cases[] = {
      {0, true},           {kMaxDecodedBytes, true}, {kMaxDecodedBytes + 1, false}, {kUnknownPcmBytes, false},
      {5ull << 30, false},  // past 32 bits
  };
  for (const Case& c : cases) {
    ClaimedLengthSource source(c.bytes);
    auto mem = TMemDataSource::FromSource(source);
    EXPECT_EQ(mem != nullptr, c.decoded) << c.bytes;
    if (mem) {
      EXPECT_EQ(mem->GetByteLength(), c.bytes);
    }
    if (!c.decoded) {
      // Refusal must come from the length alone, before any read.
      EXPECT_FALSE(source.m_read) << c.bytes;
    }
  }
}

TEST_F(AudioTest, MemorySourceReadsTheBytesBetweenThePositionAndTheEnd) {
  // Four 16-bit samples are 8 bytes; at stereo that is two frames, 2 / 8000 s at 8000 Hz.
  TMemDataSource mem({1, 2, 3, 4}, 8000, 2);
  EXPECT_EQ(mem.GetByteLength(), 8u);
  EXPECT_FLOAT_EQ(mem.GetLength(), 2.0f / 8000);
  // Read returns the bytes from the position to the end, at most size: from 6 that is 2, and at or
  // past 8, up to 0xFFFFFFFF, nothing.
  struct Case {
    uint32_t position, size;
    int32_t got;
  } cases[] = {{0, 8, 8}, {0, 100, 8}, {6, 8, 2}, {8, 8, 0}, {9, 8, 0}, {0xFFFFFFFF, 8, 0}};
  for (const Case& c : cases) {
    uint8_t buffer[100] = {};
    EXPECT_EQ(mem.Read(buffer, c.position, c.size), c.got) << c.position;
  }
}

}  // namespace sourcetest
