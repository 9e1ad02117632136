// Entry point of the layer link check; it is built, never run.
int main() { return 0; }
