// The whole job from a photograph with the installed library: its edge map
// as pixedge makes it, the curves pixthresh -e keeps, and their map.
//
//   photo_curves PHOTO KEPT.pgm
#include <cstdio>

#include <pixchain/pixchain.hpp>

int main(int argc, char** argv) {
#if !PIXCHAIN_HAS_PHOTOGRAPHS
  std::fprintf(stderr, "%s: this pixchain was built without photographs (libspng, libjpeg-turbo, libtiff)\n", argv[0]);
  return 2;
#else
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PHOTO KEPT.pgm\n", argv[0]);
    return 2;
  }
  try {
    const pixchain::SampleImage photo = pixchain::read_image(argv[1]);
    const pixchain::CharImage map = pixchain::detect_edges(photo);
    const pixchain::ThresholdOptions options = pixchain::ThresholdOptions().set_decision(pixchain::photograph_decision());
    const pixchain::Threshold job = pixchain::threshold(pixchain::EdgeMapView::of(map), options);

    std::optional<pixchain::OutputFile> out = pixchain::OutputFile::create(argv[2]);
    if (!out) {
      std::fprintf(stderr, "cannot create %s\n", argv[2]);
      return 1;
    }
    pixchain::write_pgm(pixchain::kept_map(job, map.width, map.height), *out);
    out->close();

    size_t kept = 0;
    for (bool k : job.kept) kept += k;
    std::printf("%d x %d, %zu curves, %zu kept\n", photo.info.width, photo.info.height, job.chains.size(), kept);
    return 0;
  } catch (const pixchain::Fatal& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
#endif
}
