// pixedge's detector against OpenCV's GaussianBlur + Canny, on one thread.
//
//   edge_speed opencv IMAGE OUT.pgm   read, blur, Canny, write: the process
//                                     bench/run times against pixedge's
//   edge_speed opencv-threads IMAGE OUT.pgm
//                                     the same on OpenCV's default threads
//   edge_speed stages IMAGE RUNS      in process, the median of RUNS calls
//                                     of each: "detector_ms opencv_ms"
//   edge_speed upscale IMAGE SIDE NOISE OUT.pgm
//                                     a photograph of SIDE x SIDE (bicubic),
//                                     with Gaussian noise of sigma NOISE (a
//                                     camera's; 0 for none), the same each time
//   edge_speed photo IMAGE WIDTH HEIGHT OUT
//                                     the colour photograph enlarged to WIDTH
//                                     x HEIGHT (Lanczos), written in OUT's
//                                     format (a JPEG at quality 90)
//   edge_speed formats IMAGE SIDE DIR  the colour photograph upscaled to SIDE
//                                     x SIDE in every format pixedge reads:
//                                     DIR/photo.pgm, .ppm, .png (grey),
//                                     -rgb.png, -interlaced.png
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <spng.h>

#include "detect/edges.hpp"
#include "codec/image_file.hpp"

namespace {

cv::Mat opencv_edges(const cv::Mat& grey) {
  cv::Mat smooth, edges;
  cv::GaussianBlur(grey, smooth, cv::Size(0, 0), 2.0);
  cv::Canny(smooth, edges, 20, 40, 3, true);
  return edges;
}

template <class Run>
double median_ms(int runs, Run&& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// An interlaced grey PNG of `grey`, through libspng (OpenCV writes none).
bool write_interlaced_png(const cv::Mat& grey, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_png_file(ctx, file);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(grey.cols);
  header.height = static_cast<uint32_t>(grey.rows);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  header.interlace_method = SPNG_INTERLACE_ADAM7;
  spng_set_ihdr(ctx, &header);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
  const int status = spng_encode_image(ctx, grey.data, grey.total(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  return std::fclose(file) == 0 && status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 4 ? argv[1] : "";
  if (mode != "opencv-threads") cv::setNumThreads(1);
  if (mode == "upscale" && argc == 6) {
    const cv::Mat grey = cv::imread(argv[2], cv::IMREAD_GRAYSCALE);
    if (grey.empty()) return 255;
    const int side = std::atoi(argv[3]);
    cv::Mat big;
    cv::resize(grey, big, cv::Size(side, side), 0, 0, cv::INTER_CUBIC);
    if (const double noise = std::atof(argv[4]); noise > 0) {
      cv::Mat wide, grain(big.size(), CV_32F);
      big.convertTo(wide, CV_32F);
      cv::RNG random(1);
      random.fill(grain, cv::RNG::NORMAL, 0, noise);
      cv::Mat(wide + grain).convertTo(big, CV_8U);  // rounded and saturated
    }
    return cv::imwrite(argv[5], big) ? 0 : 255;
  }
  if (mode == "photo" && argc == 6) {
    const cv::Mat colour = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (colour.empty()) return 255;
    cv::Mat big;
    cv::resize(colour, big, cv::Size(std::atoi(argv[3]), std::atoi(argv[4])), 0, 0, cv::INTER_LANCZOS4);
    return cv::imwrite(argv[5], big, {cv::IMWRITE_JPEG_QUALITY, 90}) ? 0 : 255;
  }
  if (mode == "formats" && argc == 5) {
    const cv::Mat colour = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (colour.empty()) return 255;
    const int side = std::atoi(argv[3]);
    const std::string dir = argv[4];
    cv::Mat big, grey;
    cv::resize(colour, big, cv::Size(side, side), 0, 0, cv::INTER_CUBIC);
    cv::cvtColor(big, grey, cv::COLOR_BGR2GRAY);
    const std::vector<int> fast = {cv::IMWRITE_PNG_COMPRESSION, 1};
    const bool written = cv::imwrite(dir + "/photo.pgm", grey) && cv::imwrite(dir + "/photo.ppm", big) &&
                         cv::imwrite(dir + "/photo.png", grey, fast) && cv::imwrite(dir + "/photo-rgb.png", big, fast) &&
                         write_interlaced_png(grey, dir + "/photo-interlaced.png");
    return written ? 0 : 255;
  }
  if (mode == "opencv" || mode == "opencv-threads") {
    const cv::Mat grey = cv::imread(argv[2], cv::IMREAD_GRAYSCALE);
    if (grey.empty()) return 255;
    return cv::imwrite(argv[3], opencv_edges(grey)) ? 0 : 255;
  }
  if (mode == "stages") {
    const int runs = std::max(1, std::atoi(argv[3]));
    const pixchain::SampleImage image = pixchain::read_image(argv[2]);
    const cv::Mat grey = cv::imread(argv[2], cv::IMREAD_GRAYSCALE);
    const double ours = median_ms(runs, [&] { pixchain::detect_edges(image, pixchain::EdgeOptions().set_detector(pixchain::EdgeDetector::fast)); });
    const double theirs = median_ms(runs, [&] { opencv_edges(grey); });
    std::printf("%.2f %.2f\n", ours, theirs);
    return 0;
  }
  std::fprintf(stderr,
      "usage: edge_speed opencv IMAGE OUT.pgm | stages IMAGE RUNS | upscale IMAGE SIDE NOISE OUT.pgm | photo IMAGE WIDTH HEIGHT OUT"
      " | formats IMAGE SIDE DIR\n");
  return 255;
}
