# Image processing: libraries it needs beyond the platform's.
