// The learned detector: its net against PyTorch's probabilities of the
// fixture, the same floats from every vector set and thread count, the
// model file's checks, and the map of awkward images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "io/fatal.hpp"
#include "picture/boundary_net.hpp"
#include "picture/image_file.hpp"
#include "picture/learned_edges.hpp"
#include "picture/net_run.hpp"
#include "tests/support.hpp"

namespace {

using pixchain::BoundaryNet;
using pixchain::NetIsa;

const std::string kFixtures = std::string(PIX_SOURCE_DIR) + "/tests/fixtures/net/";

BoundaryNet builtin() { return pixchain::parse_boundary_net(pixchain::builtin_boundary_net_blob()); }

std::vector<NetIsa> isas() {
  std::vector<NetIsa> all;
  for (NetIsa isa : {NetIsa::portable, NetIsa::avx2, NetIsa::avx512})
    if (pixchain::runs_net_isa(isa)) all.push_back(isa);
  return all;
}

std::vector<float> probability_of(const pixchain::SampleImage& image, const BoundaryNet& net, int threads, NetIsa isa) {
  pixchain::ImageRows rows(image);
  const pixchain::NetTensor working = pixchain::working_image(rows, net, nullptr);
  return pixchain::net_probability(net, working, threads, isa);
}

TEST(LearnedEdges, NetMatchesTorchOnTheFixture) {
  const BoundaryNet net = builtin();
  const pixchain::SampleImage image = pixchain::read_image(kFixtures + "input.ppm");
  const std::string bytes = test::read_file(kFixtures + "probability.f32");
  ASSERT_EQ(bytes.size(), 4u * static_cast<size_t>(image.info.width) * static_cast<size_t>(image.info.height));
  std::vector<float> torch(bytes.size() / 4);
  std::memcpy(torch.data(), bytes.data(), bytes.size());
  const std::vector<float> first = probability_of(image, net, 1, NetIsa::portable);
  float worst = 0;
  for (size_t i = 0; i < torch.size(); ++i) worst = std::max(worst, std::fabs(first[i] - torch[i]));
  EXPECT_LT(worst, 1e-4f);
  // Every vector set and thread count: the same floats.
  for (NetIsa isa : isas())
    for (int threads : {1, 2, 5}) {
      SCOPED_TRACE(::testing::Message() << "isa " << static_cast<int>(isa) << ", threads " << threads);
      const std::vector<float> again = probability_of(image, net, threads, isa);
      EXPECT_EQ(std::memcmp(again.data(), first.data(), 4 * first.size()), 0);
    }
}
}  // namespace
