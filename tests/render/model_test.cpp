// Triangle models from ".mesh" files built by the test: values, counts, damaged and short
// files, sharing through the asset manager and reloading on restore.
#include "render/model.h"
#include "tests/support/corefolders.h"
#include "tests/support/memoryfile.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace modeltest {

using testsupport::MemoryFile;

// Writes a mesh file: the magic, then a 16-bit vertex count and triangle count, then each vertex's
// values and then the indexes, all as 16-bit words. Setting vertexCount or triangleCount makes the
// header claim something other than what follows.
struct MeshBuilder {
  std::string magic = "TRIS";
  std::vector<std::vector<int16_t>> vertices;  // 8 values each
  std::vector<uint16_t> indexes;
  std::optional<uint16_t> vertexCount, triangleCount;  // what the header claims, when not the truth

  // Low byte first.
  static void Put16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
  }
  std::string Build() const {
    std::string out = magic;
    Put16(out, vertexCount.value_or(uint16_t(vertices.size())));
    // Indexes left over past a multiple of three do not count toward the triangles.
    Put16(out, triangleCount.value_or(uint16_t(indexes.size() / 3)));
    for (const auto& v : vertices)
      for (int16_t value : v) Put16(out, uint16_t(value));
    for (uint16_t i : indexes) Put16(out, i);
    return out;
  }
};

class ModelTest : public ::testing::Test {
 protected:
  // Loads register into whatever manager is set, so each test gets its own, and it is unset before
  // the member is destroyed.
  void SetUp() override { SetAssetManager(&m_manager); }
  void TearDown() override { SetAssetManager(nullptr); }

  std::string Log() const { return m_log.Text(); }

  TAssetManager m_manager;
  testsupport::TempFolder m_folder;
  // Declared after m_folder because members are built in declaration order, and the capture needs
  // the folder already made.
  testsupport::LogCapture m_log{m_folder};
};

TEST_F(ModelTest, ValuesAreThousandthsInFileOrder) {
  MeshBuilder b;
  // Each 16-bit value is read as thousandths, so -32768 comes back as -32.768. The eight values
  // fill position, normal and uv in that order.
  b.vertices = {{-32768, 32767, 1000, 0, -1000, 500, 1, -1}, {7, 8, 9, 10, 11, 12, 13, 14}};
  b.indexes = {1, 0, 1};
  MemoryFile file("a.mesh", b.Build());
  TModel model;
  ASSERT_TRUE(model.Init("a.mesh"));
  const TMesh* mesh = model.GetMesh();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->vertexCount, 2);
  ASSERT_EQ(mesh->indexCount, 3);
  const TModelVertex& v = mesh->vertices[0];
  EXPECT_FLOAT_EQ(v.position.x, -32.768f);
  EXPECT_FLOAT_EQ(v.position.y, 32.767f);
  EXPECT_FLOAT_EQ(v.position.z, 1.0f);
  EXPECT_FLOAT_EQ(v.normal.x, 0.0f);
  EXPECT_FLOAT_EQ(v.normal.y, -1.0f);
  EXPECT_FLOAT_EQ(v.normal.z, 0.5f);
  EXPECT_FLOAT_EQ(v.uv.x, 0.001f);
  EXPECT_FLOAT_EQ(v.uv.y, -0.001f);
  // 14 thousandths, the last value of the second vertex.
  EXPECT_FLOAT_EQ(mesh->vertices[1].uv.y, 0.014f);
  EXPECT_EQ(mesh->indexes[0], 1);
  EXPECT_EQ(mesh->indexes[2], 1);
  EXPECT_STREQ(mesh->path.c_str(), "a.mesh");
}

TEST_F(ModelTest, LoadOutcomes) {
  MeshBuilder good;
  good.vertices = {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
  good.indexes = {0, 1, 2};
  // lastIndex keeps good's triangle, whose index 2 is the last valid vertex of three. noVertices
  // has a triangle but an empty vertex list.
  MeshBuilder lastIndex = good, pastEnd = good, farPast = good, wrongMagic = good, noVertices;
  pastEnd.indexes = {0, 3, 1};
  farPast.indexes = {0, 1, 0xFFFF};
  wrongMagic.magic = "TRIZ";
  noVertices.indexes = {0, 0, 0};

  // An index equal to the vertex count is refused, as the line "vertex 3 of 3" shows. A wrong or
  // short magic, or a name without .mesh, fails while logging nothing.
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    bool ok;
    const char* logLine;  // null: nothing logged
  } cases[] = {
      {"empty mesh", "empty.mesh", MeshBuilder().Build(), true, nullptr},
      {"last vertex named", "last.mesh", lastIndex.Build(), true, nullptr},
      {"index at the vertex count", "past.mesh", pastEnd.Build(), false,
       "ERROR: TModel::Init: past.mesh: triangle 0 names vertex 3 of 3"},
      {"index far past", "far.mesh", farPast.Build(), false, "names vertex 65535 of 3"},
      {"triangles without vertices", "novert.mesh", noVertices.Build(), false, "names vertex 0 of 0"},
      {"wrong magic", "magic.mesh", wrongMagic.Build(), false, nullptr},
      {"short magic", "tiny.mesh", "TR", false, nullptr},
      {"no .mesh in the name", "model.bin", good.Build(), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case, so an empty log really means this case wrote nothing.
    m_log.Clear();
    MemoryFile file(c.name, c.bytes);
    std::shared_ptr<TModel> model = LoadSharedModel(c.name);
    EXPECT_EQ(model != nullptr, c.ok);
    // A failed load registers nothing.
    EXPECT_EQ(m_manager.Find(c.name) != nullptr, c.ok);
    if (c.logLine)
      EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
    else
      EXPECT_EQ(Log(), "");
  }

  m_log.Clear();
  TModel missing;
  // Nothing is published under this name, so opening the file fails.
  EXPECT_FALSE(missing.Init("gone.mesh"));
  EXPECT_NE(Log().find("TModel::Init: Failed to load gone.mesh"), std::string::npos);
}

TEST_F(ModelTest, ShortFileKeepsZerosForWhatIsMissing) {
  MeshBuilder b;
  b.vertices = {{1000, 2000, 3000, 0, 0, 0, 0, 0}, {4000, 5000}};  // the second vertex stops after y
  // The header claims three vertices, so the file ends before the third one begins.
  b.vertexCount = 3;
  b.triangleCount = 1;  // and no index is written at all
  MemoryFile file("short.mesh", b.Build());
  TModel model;
  ASSERT_TRUE(model.Init("short.mesh"));
  const TMesh* mesh = model.GetMesh();
  ASSERT_EQ(mesh->vertexCount, 3);
  // 5000 thousandths is 5, and z, never written, reads 0.
  EXPECT_FLOAT_EQ(mesh->vertices[1].position.y, 5.0f);
  EXPECT_FLOAT_EQ(mesh->vertices[1].position.z, 0.0f);
  EXPECT_FLOAT_EQ(mesh->vertices[2].position.x, 0.0f);
  // One claimed triangle yields three indexes even with none in the file. Each is 0, which is in
  // range with three vertices.
  ASSERT_EQ(mesh->indexCount, 3);
  EXPECT_EQ(mesh->indexes[2], 0);
}

TEST_F(ModelTest, OnePathIsOneObjectWhileHeld) {
  MemoryFile file("shared.mesh", MeshBuilder().Build());
  std::shared_ptr<TModel> first = LoadSharedModel("shared.mesh");
  ASSERT_NE(first, nullptr);
  // While first is held, the second load hands back the very same object.
  EXPECT_EQ(LoadSharedModel("shared.mesh"), first);
  EXPECT_TRUE(first->IsKindOf(TModel::ClassId()));
  EXPECT_TRUE(first->IsKindOf(TAsset::ClassId()));
  EXPECT_STREQ(first->GetClassName(), "TModel");
  // Drops the only test-side owner; the next load must still return a usable model, and the
  // manager then finds that one.
  first.reset();
  std::shared_ptr<TModel> again = LoadSharedModel("shared.mesh");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(m_manager.Find("shared.mesh"), again);
}

TEST_F(ModelTest, RestoreReloadsFromTheStoredPath) {
  MeshBuilder one, two;
  one.vertices = {{1000, 0, 0, 0, 0, 0, 0, 0}};
  two.vertices = {{2000, 0, 0, 0, 0, 0, 0, 0}, {3000, 0, 0, 0, 0, 0, 0, 0}};
  std::shared_ptr<TModel> model;
  {
    MemoryFile file("restore.mesh", one.Build());
    // The path's only owner is the mesh record, so a reload that read it after freeing the
    // record would be caught by the address checker.
    model = LoadSharedModel(str("restore.mesh"));
    ASSERT_NE(model, nullptr);
  }
  {
    MemoryFile file("restore.mesh", two.Build());
    // Releasing and restoring all assets reloads from the stored path, which now holds the
    // two-vertex file, so 3000 thousandths gives 3.
    m_manager.ReleaseAll();
    m_manager.RestoreAll();
    ASSERT_NE(model->GetMesh(), nullptr);
    EXPECT_EQ(model->GetMesh()->vertexCount, 2);
    EXPECT_FLOAT_EQ(model->GetMesh()->vertices[1].position.x, 3.0f);
  }
  // The file is gone now: the reload fails, says so and leaves the model empty.
  m_log.Clear();
  // The second memory file went away with its scope, so this reload finds nothing.
  model->RestoreDeviceResources();
  EXPECT_EQ(model->GetMesh(), nullptr);
  EXPECT_NE(Log().find("TModel::Init: Failed to load restore.mesh"), std::string::npos);
}

}  // namespace modeltest
