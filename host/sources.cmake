# Host sources.
