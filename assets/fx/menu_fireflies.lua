-- Fireflies over the marsh: soft yellow-green sparks that rise slowly from the reeds, drift
-- sideways, glow up and fade out again within four seconds.
pAge = Allocate(1)
SetUpGravity(GUI_Slider(-6))
SetNumParticles(GUI_Slider(80))
SetBlendMode(kBlendAdditiveAlpha)

pPosition:Init(Vec2(fRange(20, 780), fRange(420, 590)))
pVelocity:Init(Vec2(fRange(-14, 14), fRange(-22, -6)))
pScale:Init(fRange(1.5, 3))
pColor:Init(Color(0.8, 1, 0.4, 0))

pAge:Anim(pAge + fAge())
pPosition:Anim(pPosition + fTimeScale(pVelocity))
pColor:Anim(fFade(pAge, Color(0.8, 1, 0.4, 0), 1200, Color(0.9, 1, 0.5, 0.9), 2800, Color(0.6, 0.9, 0.3, 0)))
Anim(fExpire(fLessEqual(4000, pAge)))

NewParticleGenerator()

function Update(seconds)
  CreateParticles(ParticlesPerSecond(GUI_Slider(14), seconds * 1000))
end
