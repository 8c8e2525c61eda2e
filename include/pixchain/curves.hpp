// The curves for other programs: GeoJSON for GIS tools and scripts, SVG
// paths for browsers and drawing programs.
//
// Both are in the map's pixel frame, x to the right and y down, a pixel's
// centre at its column and row (the numbers of the pixel list file, before
// any aspect ratio): the point (x, y) is the pixel of column x, row y.
//
// GeoJSON (RFC 7946's structure; no crs member, as the coordinates are
// pixels): a FeatureCollection, one Feature a chain, in the chains' order:
//   {"type":"Feature","properties":{"number":N,"length":L,"mean":M,
//    "closed":B,"kept":B},"geometry":{"type":"LineString","coordinates":[[X,Y],...]}}
// a closed chain as a closed ring (its first point again at the end), a
// chain of one pixel as that point twice (a LineString has two or more).
// SVG: the kept chains alone, a path each with data-number, data-length
// and data-mean; viewBox "-0.5 -0.5 W H", so that the image's pixels fill
// it exactly and a path runs through the centres of its pixels; optionally
// over a PNG image of the map, embedded in the file as a data URI.
//
// `tolerance` simplifies the lines drawn (Douglas-Peucker, in pixels; 0
// keeps every point): every point of a chain lies within `tolerance` of
// the simplified line, which keeps the first and last points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pixchain/export.hpp"
#include "pixchain/output.hpp"
#include "pixchain/trace.hpp"

namespace pixchain {

// The indices of the points of `line` that Douglas-Peucker keeps, in
// order, the first and the last always (one index for one point, none for
// none). Without recursion: a chain of any length costs no stack. A long
// line is simplified in runs of 256 points, whose ends are kept, so that
// no line costs more than 256 distances a point.
PIXCHAIN_API std::vector<size_t> simplify_line(std::span<const Point> line, double tolerance);

// Every chain, `kept` one byte per chain (not 0: kept). Throws what `out`
// throws.
PIXCHAIN_API void write_geojson(const Chains& chains, std::span<const uint8_t> kept, double tolerance, ByteSink& out);

// The chains `kept` marks, over a map of width x height pixels; with
// `background_png` (a PNG file's bytes, width x height pixels) drawn under
// them.
PIXCHAIN_API void write_curves_svg(const Chains& chains, std::span<const uint8_t> kept, int width, int height, double tolerance, ByteSink& out,
    std::string_view background_png = {});

}  // namespace pixchain
