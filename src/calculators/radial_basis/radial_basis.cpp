/*
 * Reads and writes two-dimensional arrays as JSON and repackages tabulated points for the spline
 * code. Reading fills a plain record first, so that a wrong version is rejected during parsing,
 * while the dimensions are compared with the data once both are known. Writing emits the same
 * three keys by hand, in the order in which the record lists them.
 */
#include "calculators/radial_basis/radial_basis.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "errors/error.hpp"

namespace spheraxis {

namespace {

/// The fields of the JSON form of a two-dimensional array
struct RawArray2 {
    uint8_t v = 0;
    std::array<size_t, 2> dim = {};
    std::vector<double> data;
};

/// The format version, checked as soon as it is read
struct ArrayVersion {
    static uint8_t read(json::Reader& reader) {
        auto version = json::Codec<uint8_t>::read(reader);
        if (version != 1) {
            reader.fail("unknown array version: " + std::to_string(version));
        }
        return version;
    }
    static void write(json::Writer& writer, uint8_t version) { writer.unsigned_integer(version); }
};

} // namespace

} // namespace spheraxis

// This specialisation has to be declared before `JsonArray2::read` below, the first use of the
// codec for this type.
template <>
struct spheraxis::json::Record<spheraxis::RawArray2> {
    static constexpr std::string_view name = "JsonArray2";
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields = std::make_tuple(
        field_with<ArrayVersion>("v", &RawArray2::v),
        field("dim", &RawArray2::dim),
        field("data", &RawArray2::data)
    );
};

namespace spheraxis {

NdArray JsonArray2::read(json::Reader& reader) {
    auto raw = json::Codec<RawArray2>::read(reader);
    auto rows = raw.dim[0];
    auto columns = raw.dim[1];
    // rows × columns may not fit in a size_t; such an array matches no data
    bool overflows = columns != 0 && rows > SIZE_MAX / columns;
    // Without the overflow test, dim [2^63, 2] would wrap to 0 with a 64-bit size_t and match
    // empty data. A zero dimension is accepted as long as the data is empty.
    if (overflows || rows * columns != raw.data.size()) {
        reader.fail("data and dimension must match in size");
    }
    return NdArray({rows, columns}, std::move(raw.data));
}

void JsonArray2::write(json::Writer& writer, const NdArray& array) {
    if (array.ndim() != 2) {
        fatal("failed to serialize to JSON");
    }
    writer.begin_object();
    writer.key("v");
    writer.unsigned_integer(1);
    writer.key("dim");
    writer.begin_array();
    writer.unsigned_integer(array.shape()[0]);
    writer.unsigned_integer(array.shape()[1]);
    writer.end_array();
    writer.key("data");
    writer.begin_array();
    // the storage is row-major already
    for (auto value: array.storage()) {
        writer.number(value);
    }
    writer.end_array();
    writer.end_object();
}

} // namespace spheraxis

namespace spheraxis {

std::vector<math::HermitSplinePoint> hermit_spline_points(std::vector<SplinePoint> points) {
    std::vector<math::HermitSplinePoint> result;
    result.reserve(points.size());
    // The reference is non-const because std::move on a const point would silently copy both
    // arrays; the points are owned by this function, so emptying them is harmless.
    for (auto& point: points) {
        result.push_back(math::HermitSplinePoint{
            point.position,
            std::move(point.values),
            std::move(point.derivatives),
        });
    }
    return result;
}

} // namespace spheraxis
