// Registration of the layer classes this library builds with the layer-record
// reader.
//
// loadLayer creates layers through the factory table of zu_layer_persistence;
// the library has no static initialisers for it. zu::Net registers the built-in
// classes itself before it reads its first model; a caller that reads layer
// records with loadLayer directly calls registerCnnLayers() first. Built: input,
// concat, split, reshape, add, power, PReLU, ReLU, scale, sigmoid, softmax, tanh,
// convolution, deconvolution, pooling, fully connected, batch normalisation,
// bounded ReLU, LRN, padding and the two detection heads (single-shot and light-head).
#ifndef ZU_CNN_ZU_CNN_LAYERS_H
#define ZU_CNN_ZU_CNN_LAYERS_H

namespace zu {

// Gives every built-in layer class's type id its factory, where the id has no
// factory yet (a factory set by the caller is kept). Safe from any thread;
// calling it again changes nothing.
void registerCnnLayers();

}  // namespace zu

#endif  // ZU_CNN_ZU_CNN_LAYERS_H
