// One World shared by several threads, each asking everything (models' meshes among it) at once
// from a cold start, must answer as a World asked by one thread does. Built once more under
// ThreadSanitizer (make test-tsan), which watches the caches, the archives' read-ahead and the
// lazily taken values.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/helpers.hpp"
#include "support/world.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale {
namespace {

// Everything a World answers about one landblock, as text, so that two answers compare at once.
std::string answers(const World& world, std::uint16_t id) {
  std::string out;
  auto lb = world.landblock(id);
  if (!lb) return "landblock: " + lb.error().joined();
  if (!*lb) return "no terrain";
  for (const float h : (*lb)->heights) out += std::to_string(h) + " ";
  for (const auto& b : (*lb)->buildings) out += std::to_string(b.min_x) + "," + std::to_string(b.max_y) + " ";
  auto objects = world.objects(id);
  out += objects ? std::to_string(objects->objects.size() + objects->buildings.size()) : objects.error().joined();
  auto placements = world.placements(id);
  if (!placements) return out + placements.error().joined();
  for (const SceneryPlacement& p : **placements) {
    out += test::expected_line(p);
    auto reach = world.model_reach(p.obj_id);
    out += reach ? std::to_string(*reach) : reach.error().joined();
    auto mesh = world.model_mesh(p.obj_id);
    out += mesh ? std::to_string((*mesh)->positions.size()) : mesh.error().joined();
  }
  return out;
}

TEST(SharedWorld, ManyThreadsAnswerAsOneDoes) {
  test::World records = test::make_world();
  // More landblocks than threads, so that they meet in the caches and the archive.
  for (std::uint16_t lb = 0x1010; lb < 0x1030; ++lb) records.terrain[lb] = test::terrain_for(lb);
  test::ScratchDir scratch;
  test::write_world(records, scratch.path());
  WorldOptions options;
  options.mode = BakeMode::Strict;
  options.hash_archives = false;

  auto reference = World::open(scratch.path(), options);
  ASSERT_TRUE(reference) << reference.error().report();
  std::vector<std::string> expected;
  for (const std::uint16_t id : reference->landblocks()) expected.push_back(answers(*reference, id));

  auto shared = World::open(scratch.path(), options);
  ASSERT_TRUE(shared);
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::string> hashes(kThreads);
  std::vector<double> bounds(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const auto& ids = shared->landblocks();
        // Each thread starts at another landblock, so that first fetches of one record overlap.
        for (std::size_t i = 0; i < ids.size(); ++i) {
          got[t].push_back(answers(*shared, ids[(i + static_cast<std::size_t>(t) * 7) % ids.size()]));
        }
        std::rotate(got[t].begin(), got[t].end() - static_cast<std::ptrdiff_t>((static_cast<std::size_t>(t) * 7) % ids.size()),
                    got[t].end());
        auto h = shared->hashes();
        hashes[t] = h ? h->cell : h.error().joined();
        bounds[t] = shared->max_reach();
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(got[t], expected) << "thread " << t;
    EXPECT_EQ(hashes[t], test::sha256_hex(test::read_file(scratch.path() / "client_cell_1.dat")));
    EXPECT_EQ(bounds[t], reference->max_reach());
  }
}

}  // namespace
}  // namespace marrowvale
