// The files of web/ are compiled in by qt_add_resources, which hands them to
// whatever links this library; a static library still needs a source of its
// own.
namespace quorvel {
} // namespace quorvel
