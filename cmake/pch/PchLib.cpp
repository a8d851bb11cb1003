// The precompiled header of the libraries is made with this file's flags.
