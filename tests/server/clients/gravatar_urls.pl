# Prints the avatar URLs that Perl's Gravatar::URL builds against a base,
# one a line: the size asked for (80 when none), the default, the URL.
use strict;
use warnings;
use Gravatar::URL;

my $base = shift or die "usage: gravatar_urls.pl BASE\n";
for my $short_keys (1, 0) {
    for my $size (undef, 1, 64, 512) {
        for my $default ('identicon', 'mp', '404', 'https://example.com/nobody.jpg') {
            my %options = (email => 'Alice@Example.com', base => $base, short_keys => $short_keys,
                           default => $default, rating => 'pg');
            $options{size} = $size if defined $size;
            print join(' ', $size // 80, $default, gravatar_url(%options)), "\n";
        }
    }
}
