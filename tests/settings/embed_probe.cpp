// A tiny program that the resources test embeds into itself, as the program embeds its helper.
int main() { return 0; }
