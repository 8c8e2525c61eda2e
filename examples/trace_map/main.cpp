// Traces an edge map with the installed library and writes its summary
// (the super file pixchain -i MAP -o OUT would write), then prints the
// decision line and how many chains it keeps.
//
//   trace_map MAP.pgm OUT.super
#include <cstdio>

#include <pixchain/pixchain.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MAP.pgm OUT.super\n", argv[0]);
    return 2;
  }
  try {
    const pixchain::CharImage map = pixchain::read_pgm(argv[1]);
    const pixchain::Chains chains = pixchain::trace(pixchain::EdgeMapView::of(map));

    std::optional<pixchain::OutputFile> out = pixchain::OutputFile::create(argv[2]);
    if (!out) {
      std::fprintf(stderr, "cannot create %s\n", argv[2]);
      return 1;
    }
    pixchain::write_chains(chains, pixchain::OutputOptions{}, *out);
    out->close();

    const pixchain::DecisionLine line = pixchain::robust_decision_line(chains, 2.0f);
    const pixchain::Decision decision = line.decision();
    size_t kept = 0;
    for (size_t i = 0; i < chains.size(); ++i) kept += decision.keeps(chains.lengths()[i], chains.sums()[i]);
    std::printf("%zu chains, %zu kept by %s", chains.size(), kept, pixchain::format_decision_line(line).c_str());
    return 0;
  } catch (const pixchain::Fatal& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
