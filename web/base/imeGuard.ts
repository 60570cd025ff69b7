// Whether an Enter belongs to an input-method composition. Some input methods end the composition just
// before the Enter that confirmed it reaches the page, so an Enter right after the end still counts.
export const IME_SETTLE_MS = 50;

export interface EnterLike {
  isComposing?: boolean;
  keyCode?: number;
}

export class ImeGuard {
  private composing = false;
  private endedAt = -Infinity;

  constructor(private readonly now: () => number = () => performance.now()) {}

  start(): void {
    this.composing = true;
  }

  end(): void {
    this.composing = false;
    this.endedAt = this.now();
  }

  // 229 is what browsers report as the key of a press the input method took.
  isComposing(event: EnterLike): boolean {
    return !!event.isComposing || event.keyCode === 229 || this.composing || this.now() - this.endedAt < IME_SETTLE_MS;
  }
}
