#!/usr/bin/perl
# Reads a tool's --help (and that of every subcommand, two levels deep) and writes its bash,
# zsh and fish completions and the COMMANDS section of its man page (a help2man include), so
# that what the shell offers and what the manual says can never drift from the program.
#
#   cli-docs.pl TOOL NAME OUTDIR
#
# Writes OUTDIR/NAME.bash, OUTDIR/_NAME (zsh), OUTDIR/NAME.fish and OUTDIR/NAME.h2m.
use strict;
use warnings;

my ($tool, $name, $outdir) = @ARGV;
die "usage: cli-docs.pl TOOL NAME OUTDIR\n" unless defined $outdir;

sub help_of {
  my @words = @_;
  open(my $fh, '-|', $tool, @words, '--help') or die "cannot run $tool: $!\n";
  local $/;
  my $text = <$fh>;
  close($fh);
  die "$tool @words --help failed\n" if $? != 0 || !defined $text;
  return $text;
}

# The help's sections: subcommands (name => description) and options (flags, value, text).
sub parse {
  my ($text) = @_;
  my (%subs, @subOrder, @opts);
  my $section = '';
  for my $line (split /\n/, $text) {
    if ($line =~ /^(\S.*):\s*$/) { $section = $1; next; }
    if ($section eq 'Subcommands' && $line =~ /^  ([A-Za-z][-\w]*)(?:\s{2,}(.*))?$/) {
      push @subOrder, $1 unless exists $subs{$1};
      $subs{$1} = defined $2 ? $2 : '';
    } elsif ($section eq 'Options' && $line =~ /^  (-\S+)((?: [^ ]\S*)*)(?:\s{2,}(.*))?$/) {
      my ($flagText, $value, $desc) = ($1, $2, defined $3 ? $3 : '');
      my @flags = grep { /^-/ } split /,/, $flagText;
      push @opts, { flags => \@flags, value => ($value =~ /\S/ ? 1 : 0), desc => $desc };
    }
  }
  return { subs => \%subs, order => \@subOrder, opts => \@opts };
}

# Command paths: '' is the tool itself, 'firmware check' a nested subcommand.
my %cmd;
my @paths = ('');
$cmd{''} = parse(help_of());
for my $sub (@{ $cmd{''}{order} }) {
  push @paths, $sub;
  $cmd{$sub} = parse(help_of($sub));
  for my $nested (@{ $cmd{$sub}{order} }) {
    push @paths, "$sub $nested";
    $cmd{"$sub $nested"} = parse(help_of($sub, $nested));
  }
}

sub flags_of {
  my ($path) = @_;
  my %seen;
  my @all;
  # Global options may follow a subcommand, so every level offers them too.
  for my $o (@{ $cmd{$path}{opts} }, ($path eq '' ? () : @{ $cmd{''}{opts} })) {
    for my $f (@{ $o->{flags} }) { push @all, $f unless $seen{$f}++; }
  }
  return @all;
}

sub write_file {
  my ($file, $text) = @_;
  my $tmp = "$outdir/$file.tmp";
  open(my $fh, '>', $tmp) or die "cannot write $tmp: $!\n";
  print $fh $text;
  close($fh) or die "cannot write $tmp: $!\n";
  rename($tmp, "$outdir/$file") or die "cannot rename $tmp: $!\n";
}

(my $fn = "_$name") =~ s/-/_/g;
my $known = join('|', map { "\" $_\"" } grep { $_ ne '' } @paths);

# --- bash -----------------------------------------------------------------------------------
my $bash = "# bash completion for $name, generated from its --help\n$fn() {\n"
  . "  local cur=\"\${COMP_WORDS[COMP_CWORD]}\" path=\"\" i\n"
  . "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
  . "    case \"\$path \${COMP_WORDS[i]}\" in\n"
  . ($known ne '' ? "      $known) path=\"\$path \${COMP_WORDS[i]}\" ;;\n" : '')
  . "    esac\n  done\n  local subs=\"\" opts=\"\"\n  case \"\$path\" in\n";
for my $p (@paths) {
  $bash .= "    \"" . ($p eq '' ? '' : " $p") . "\") subs=\"" . join(' ', @{ $cmd{$p}{order} })
    . "\" opts=\"" . join(' ', flags_of($p)) . "\" ;;\n";
}
$bash .= "  esac\n"
  . "  if [[ \"\$cur\" == -* ]]; then\n"
  . "    mapfile -t COMPREPLY < <(compgen -W \"\$opts\" -- \"\$cur\")\n"
  . "  elif [[ -n \"\$subs\" ]]; then\n"
  . "    mapfile -t COMPREPLY < <(compgen -W \"\$subs\" -- \"\$cur\")\n"
  . "  else\n"
  . "    mapfile -t COMPREPLY < <(compgen -f -- \"\$cur\")\n"
  . "  fi\n}\ncomplete -o filenames -F $fn $name\n";
write_file("$name.bash", $bash);

# --- zsh ------------------------------------------------------------------------------------
sub zq { my ($s) = @_; $s =~ s/'/'\\''/g; return "'$s'"; }
my $zsh = "#compdef $name\n# zsh completion for $name, generated from its --help\n$fn() {\n"
  . "  local cmdpath=\"\" i\n"
  . "  for ((i = 2; i < CURRENT; i++)); do\n"
  . "    case \"\$cmdpath \${words[i]}\" in\n"
  . ($known ne '' ? "      ($known) cmdpath=\"\$cmdpath \${words[i]}\" ;;\n" : '')
  . "    esac\n  done\n  local -a subs opts\n  case \"\$cmdpath\" in\n";
for my $p (@paths) {
  my $s = $cmd{$p};
  my @subs = map { zq("$_:" . ($s->{subs}{$_} =~ s/:/\\:/gr)) } @{ $s->{order} };
  $zsh .= "    (\"" . ($p eq '' ? '' : " $p") . "\") subs=(" . join(' ', @subs) . ") opts=("
    . join(' ', map { zq($_) } flags_of($p)) . ") ;;\n";
}
$zsh .= "  esac\n"
  . "  if [[ \$PREFIX == -* ]]; then\n    compadd -a opts\n"
  . "  elif (( \${#subs} )); then\n    _describe 'command' subs\n"
  . "  else\n    _files\n  fi\n}\n$fn \"\$\@\"\n";
write_file("_$name", $zsh);

# --- fish -----------------------------------------------------------------------------------
sub fq { my ($s) = @_; $s =~ s/\\/\\\\/g; $s =~ s/'/\\'/g; return "'$s'"; }
my $fish = "# fish completion for $name, generated from its --help\n";
for my $p (@paths) {
  my $s = $cmd{$p};
  my @parts = split / /, $p;
  my $cond;
  if ($p eq '') {
    $cond = '__fish_use_subcommand';
  } else {
    $cond = "__fish_seen_subcommand_from $parts[-1]";
    my @children = @{ $s->{order} };
    $cond .= "; and not __fish_seen_subcommand_from @children" if @children;
  }
  for my $sub (@{ $s->{order} }) {
    $fish .= "complete -c $name -f -n " . fq($cond) . " -a $sub -d " . fq($s->{subs}{$sub}) . "\n";
  }
  my $optCond = $p eq '' ? '' : " -n " . fq("__fish_seen_subcommand_from $parts[-1]");
  for my $o (@{ $s->{opts} }) {
    my $flags = '';
    for my $f (@{ $o->{flags} }) {
      if ($f =~ /^--(.+)/) { $flags .= " -l $1"; }
      elsif ($f =~ /^-(.)$/) { $flags .= " -s $1"; }
    }
    next if $flags eq '';
    $fish .= "complete -c $name$optCond$flags" . ($o->{value} ? ' -r' : '') . " -d " . fq($o->{desc}) . "\n";
  }
}
write_file("$name.fish", $fish);

# --- man page: every subcommand's own help --------------------------------------------------
my $h2m = '';
if (@paths > 1) {
  $h2m = "[COMMANDS]\n";
  for my $p (grep { $_ ne '' } @paths) {
    my $text = help_of(split / /, $p);
    $text =~ s/^Usage: \S+/Usage: $name/m;
    $text =~ s/\\/\\\\/g;
    $text =~ s/^([.'])/\\&$1/mg;
    $h2m .= ".SS \"$name $p\"\n.nf\n$text\n.fi\n";
  }
}
$h2m .= "[SEE ALSO]\nThe README of the Talbrex 8051 tools, installed in share/doc/talbrex-tools.\n";
write_file("$name.h2m", $h2m);
