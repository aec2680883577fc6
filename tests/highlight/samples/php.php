<?php
declare(strict_types=1);

namespace App\Http;

use App\Models\User;

interface Renderable { public function render(): string; }

final class Page implements Renderable
{
    private array $sections = [];
    public const VERSION = '1.2';

    public function __construct(private string $title, protected ?User $user = null) {}

    public function add(string $name, callable $fn): static
    {
        $this->sections[$name] = $fn;
        return $this;
    }

    public function render(): string
    {
        $out = "<h1>{$this->title}</h1>\n";
        foreach ($this->sections as $name => $fn) {
            $out .= sprintf('<section id="%s">%s</section>', $name, $fn());
        }
        return $out . ($this->user?->name ?? 'guest');
    }
}

$page = new Page('Home');
$page->add('intro', fn() => 'Hello' . PHP_EOL);
echo $page->render();
// done
?>
<p>Footer</p>
