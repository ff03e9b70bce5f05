# Prints the avatar URLs that Perl's Libravatar::URL builds for addresses
# and OpenIDs of a federated domain, which it finds by their SRV records
# (the resolver is set by RES_NAMESERVERS and RES_OPTIONS), one a line: the
# size asked for, the default, the URL.
use strict;
use warnings;
use Libravatar::URL;

my $domain = shift or die "usage: libravatar_urls.pl DOMAIN\n";
for my $default ('identicon', '404') {
    print join(' ', 64, $default, libravatar_url(email => "alice\@$domain", size => 64, default => $default)), "\n";
    print join(' ', 80, $default, libravatar_url(openid => "https://$domain/alice", default => $default)), "\n";
}
