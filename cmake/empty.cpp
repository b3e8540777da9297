// Keeps a library target valid while its platform folder is empty.
