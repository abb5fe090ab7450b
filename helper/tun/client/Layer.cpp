// Layer conversions.
#include "tun/client/Layer.h"

#include "common/Exception.h"

namespace kvproxy {

// Converts between layer numbers and the enum, whose values differ from them: number 2 is
// OSI_LAYER_2, stored as 1, so a plain cast would give the wrong layer.
Layer Layer::fromValue(int layerNumber)
{
    switch (layerNumber) {
    case 0:
        return Layer(UNDEF_LAYER);
    case 2:
        return Layer(OSI_LAYER_2);
    case 3:
        return Layer(OSI_LAYER_3);
    default:
        throw Exception("Layer: unrecognized layer value");
    }
}

int Layer::value() const
{
    switch (m_type) {
    case UNDEF_LAYER:
        return 0;
    case OSI_LAYER_2:
        return 2;
    case OSI_LAYER_3:
        return 3;
    }
    // Reached only when m_type holds none of the enumerators, for instance after a cast from an
    // integer.
    throw Exception("Layer: unrecognized layer type");
}

const char* Layer::str() const
{
    switch (m_type) {
    case UNDEF_LAYER:
        return "UNDEF_LAYER";
    case OSI_LAYER_2:
        return "OSI_LAYER_2";
    case OSI_LAYER_3:
        return "OSI_LAYER_3";
    }
    throw Exception("Layer: unrecognized layer type");
}

} // namespace kvproxy
