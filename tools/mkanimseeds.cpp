// mkanimseeds: writes the seed corpora of the animation fuzz targets.
//
//   mkanimseeds <corpus folder>
//
// Makes <folder>/anm and <folder>/anim_xml with a few small descriptions of our own: both
// binary versions with and without a script, anchors and transforms, and XML with inheritance,
// anchors, scripts and the compressed form. The sheet they name is "sheet.png".
#include "tests/support/anmwriter.h"
#include "tests/support/zxml.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// The folder is created on every call; a failed write is reported, but the caller still goes on to
// the remaining files.
bool Save(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "mkanimseeds: cannot write %s\n", (folder / name).string().c_str());
    return false;
  }
  return true;
}

// Builds three 4x6 frames at x = 0, 2 and 4, where only the middle frame has a transform and two
// anchors, one of them with a negative x; the script text is set whether or not withScript is
// true.
AnmFile Walk(int32_t version, bool script) {
  AnmFile f;
  f.version = version;
  f.image = "sheet.png";
  f.w = f.h = 8;
  for (int i = 0; i < 3; ++i) {
    AnmFrame frame;
    frame.x = i * 2;
    frame.w = 4;
    frame.h = 6;
    frame.regx = 1;
    frame.regy = 2;
    frame.alpha = 0.5f;
    frame.name = "f" + std::to_string(i);
    if (i == 1) {
      const float xform[6] = {0.5f, 0.2f, -0.2f, 0.5f, 3, 4};
      for (int k = 0; k < 6; ++k) frame.xform[k] = xform[k];
      frame.anchors = {{"hand", 2, 3}, {"foot", -1, 7}};
    }
    f.frames.push_back(frame);
  }
  f.withScript = script;
  f.script = "function DoAnim() frames{3,2,1} end";
  return f;
}

// Besides ordinary frames, the XML has a foreign <other/> element, a frame with no name, and a
// frame of zero width with empty regx and xform attributes.
const char* kXml =
    "<sequence name=\"walk\" source=\"seed\">"
    "<img regx=\"1\" regy=\"2\" w=\"8\" h=\"8\" name=\"sheet.png\"/>"
    "<framelist>"
    "<frame name=\"a\" x=\"0\" y=\"0\" w=\"4\" h=\"4\" regx=\"2\" regy=\"2\" xform=\"1 0.5 0 1 2 2\" alpha=\"0.5\">"
    "<anchor name=\"hand\" x=\"1\" y=\"3\"/></frame>"
    "<other/>"
    "<frame name=\"b\" x=\"4\" y=\"4\" w=\"4\" h=\"4\"/>"
    "<frame x=\"2\" y=\"2\" w=\"0\" h=\"4\" regx=\"\" xform=\"\"/>"
    "</framelist>"
    "<script luascript=\"function DoAnim() frames{1,2,3} end\"/>"
    "</sequence>";

}  // namespace

// Returns 2 on a usage error and 1 if any write failed; using &= keeps going after a failure, so
// every file is still attempted.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkanimseeds <corpus folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  bool ok = true;
  ok &= Save(root / "anm", "v1.anm", Walk(1, false).Bytes());
  ok &= Save(root / "anm", "v1_script.anm", Walk(1, true).Bytes());
  ok &= Save(root / "anm", "v2.anm", Walk(2, false).Bytes());
  ok &= Save(root / "anm", "v2_script.anm", Walk(2, true).Bytes());
  // This file has no frames and leaves every field except the image at its default.
  AnmFile empty;
  empty.image = "sheet.png";
  ok &= Save(root / "anm", "no_frames.anm", empty.Bytes());
  ok &= Save(root / "anim_xml", "walk.xml", kXml);
  ok &= Save(root / "anim_xml", "walk.zxml", Zxml(kXml));
  // Here the script is given as element text instead of a luascript attribute, and the img element
  // also names a mask.
  ok &= Save(root / "anim_xml", "text_script.xml",
             "<sequence><img name=\"sheet.png\" mask=\"sheet.png\"/><framelist><frame w=\"8\" h=\"8\"/>"
             "</framelist><script>function DoAnim() end</script></sequence>");
  // This file has neither an img element nor a script, and its frame list is empty.
  ok &= Save(root / "anim_xml", "missing_parts.xml", "<sequence><framelist/></sequence>");
  return ok ? 0 : 1;
}
