// The tunnel's network layer (undefined, 2 or 3) with its number and name.
#pragma once

namespace kvproxy {

class Layer {
public:
    enum Type { UNDEF_LAYER = 0, OSI_LAYER_2 = 1, OSI_LAYER_3 = 2 };

    Layer() = default;
    explicit Layer(Type type) : m_type(type) {}

    // 0, 2 or 3; anything else throws Exception "Layer: unrecognized layer value".
    static Layer fromValue(int layerNumber);
    // The layer number (0, 2, 3) and name; an out-of-range type throws "Layer: unrecognized layer type".
    int value() const;
    const char* str() const;
    Type type() const { return m_type; }

private:
    Type m_type = UNDEF_LAYER;
};

} // namespace kvproxy
