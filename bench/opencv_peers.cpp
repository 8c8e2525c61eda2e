// opencv_peers: OpenCV's nearest tools on the same edge map, as whole
// processes beside pixchain: read the PGM, then findContours (every contour,
// every point) or connectedComponents (8-connected) of its set pixels.
//
//   opencv_peers (contours | components) THREADS MAP.pgm
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: opencv_peers (contours | components) THREADS MAP.pgm\n");
    return 2;
  }
  const std::string what = argv[1];
  cv::setNumThreads(std::atoi(argv[2]));
  const cv::Mat map = cv::imread(argv[3], cv::IMREAD_GRAYSCALE);
  if (map.empty()) {
    std::fprintf(stderr, "opencv_peers: cannot read %s\n", argv[3]);
    return 1;
  }
  cv::Mat binary = map != 0;
  long long count = 0;
  if (what == "contours") {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    for (const auto& contour : contours) count += static_cast<long long>(contour.size());
  } else {
    cv::Mat labels;
    count = cv::connectedComponents(binary, labels, 8, CV_32S);
  }
  std::printf("%lld\n", count);
  return 0;
}
