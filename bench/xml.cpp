// XML: reading a 100 KB document from memory, and writing it back.
#include <benchmark/benchmark.h>

#include <string>

#include "core/xml.h"

namespace {

// About 100 KB of the kind of XML the engine reads: attributes, text, references, nesting.
std::string Document() {
  std::string doc = "<?xml version=\"1.0\"?>\n<scores game=\"bench\">\n";
  for (int i = 0; doc.size() < 100 * 1024; ++i) {
    doc += "  <entry rank=\"" + std::to_string(i) + "\" name=\"Player &amp; " + std::to_string(i * 7) +
           "\" score=" + std::to_string(i * 131) + ">\n    <note>Cleared level " + std::to_string(i % 40) +
           " &lt;fast&gt; caf&#195;&#169;</note>\n  </entry>\n";
  }
  return doc + "</scores>\n";
}

void BM_XmlParse100K(benchmark::State& state) {
  const std::string doc = Document();
  for (auto _ : state) {
    TXmlNode root;
    root.Parse(doc.data(), doc.size());
    benchmark::DoNotOptimize(root.GetChildCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_XmlParse100K);

void BM_XmlWrite100K(benchmark::State& state) {
  const std::string doc = Document();
  TXmlNode root;
  root.Parse(doc.data(), doc.size());
  for (auto _ : state) {
    std::string out = root.ToStdString();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_XmlWrite100K);

}  // namespace
