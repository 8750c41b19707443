// Replaced by the records layer.
namespace marovale::records {}
